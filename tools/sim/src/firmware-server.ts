// The firmware server on loopback: a release descriptor per firmware name at "/firmwareUpdate/<name>.json" and
// images at "/firmware/<name>-<version>.bin", from a table the test sets, with variants that misbehave.
import { createServer, type Server, type ServerResponse } from 'node:http';
import { makeFirmwareImage } from './firmware/image.js';

export type DescriptorVariant = 'plain' | 'jsonp' | 'noVersion' | 'numberVersion' | 'notJson' | '404' | '500' | 'hang';
export type ImageVariant = 'ok' | 'empty' | '404' | 'hang';

export interface Release {
  version: string;
  notes?: string;
  pubDate?: string;
  descriptor?: DescriptorVariant;
  image?: ImageVariant;
  /** Image size when the server makes it (default 4096 bytes). */
  size?: number;
  /** The image itself, when the test gives one. */
  bytes?: Uint8Array;
}

export interface ServedRequest {
  path: string;
  status: number;
}

export class FirmwareServer {
  private http: Server | null = null;
  private releases = new Map<string, Release>();
  private hanging = new Set<ServerResponse>();
  readonly requests: ServedRequest[] = [];

  /** Sets the release offered for a firmware name (replacing an earlier one). */
  offer(name: string, release: Release): this {
    this.releases.set(name, release);
    return this;
  }

  withdraw(name: string): this {
    this.releases.delete(name);
    return this;
  }

  /** Starts on 127.0.0.1; answers the port (0 picks a free one). */
  start(port = 0): Promise<number> {
    this.http = createServer((req, res) => {
      // A page on another origin may ask first whether it may read the answers.
      if (req.method === 'OPTIONS') {
        res.writeHead(204, {
          'Access-Control-Allow-Origin': '*',
          'Access-Control-Allow-Methods': 'GET',
          'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] ?? '*',
        });
        res.end();
        return;
      }
      this.serve(req.url ?? '/', res);
    });
    return new Promise((resolve, reject) => {
      this.http!.once('error', reject);
      this.http!.listen(port, '127.0.0.1', () => {
        const a = this.http!.address();
        resolve(typeof a === 'object' && a ? a.port : port);
      });
    });
  }

  async close(): Promise<void> {
    for (const res of this.hanging) res.destroy();
    this.hanging.clear();
    if (!this.http) return;
    this.http.closeAllConnections();
    await new Promise<void>((r) => this.http!.close(() => r()));
    this.http = null;
  }

  private send(res: ServerResponse, path: string, status: number, body: string | Uint8Array, type: string): void {
    this.requests.push({ path, status });
    res.writeHead(status, { 'Content-Type': type, 'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-store' });
    res.end(body);
  }

  /** Sends the headers and a first part of the body, then nothing more until the server closes. */
  private hang(res: ServerResponse, path: string): void {
    this.requests.push({ path, status: 200 });
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Access-Control-Allow-Origin': '*' });
    res.write('{"ver');
    this.hanging.add(res);
    res.on('close', () => this.hanging.delete(res));
  }

  private serve(url: string, res: ServerResponse): void {
    const path = decodeURIComponent(url.split('?')[0]!);
    const descriptor = /^\/firmwareUpdate\/([^/]+)\.json$/.exec(path);
    if (descriptor) return this.descriptor(descriptor[1]!, path, res);
    const image = /^\/firmware\/([^/]+)-(\d+\.\d+\.\d+)\.bin$/.exec(path);
    if (image) return this.image(image[1]!, image[2]!, path, res);
    this.send(res, path, 404, 'not found', 'text/plain');
  }

  private descriptor(name: string, path: string, res: ServerResponse): void {
    const r = this.releases.get(name);
    if (!r) return this.send(res, path, 404, 'not found', 'text/plain');
    const json = (v: unknown) => JSON.stringify({ version: v, notes: r.notes ?? '', pub_date: r.pubDate ?? '2026-01-01' });
    switch (r.descriptor ?? 'plain') {
      case 'plain': return this.send(res, path, 200, json(r.version), 'application/json');
      case 'jsonp': return this.send(res, path, 200, ` callback(${json(r.version)});\n`, 'application/javascript');
      case 'noVersion': return this.send(res, path, 200, JSON.stringify({ notes: r.notes ?? '' }), 'application/json');
      case 'numberVersion': return this.send(res, path, 200, json(1.2), 'application/json');
      case 'notJson': return this.send(res, path, 200, '<html>maintenance</html>', 'text/html');
      case '404': return this.send(res, path, 404, 'not found', 'text/plain');
      case '500': return this.send(res, path, 500, 'server error', 'text/plain');
      case 'hang': return this.hang(res, path);
    }
  }

  private image(name: string, version: string, path: string, res: ServerResponse): void {
    const r = this.releases.get(name);
    if (!r || r.version !== version) return this.send(res, path, 404, 'not found', 'text/plain');
    switch (r.image ?? 'ok') {
      case 'ok': return this.send(res, path, 200, r.bytes ?? makeFirmwareImage(name, version, r.size ?? 4096), 'application/octet-stream');
      case 'empty': return this.send(res, path, 200, new Uint8Array(0), 'application/octet-stream');
      case '404': return this.send(res, path, 404, 'not found', 'text/plain');
      case 'hang': return this.hang(res, path);
    }
  }
}
