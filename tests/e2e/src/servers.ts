// Loopback peers of the tests: an HTTP server that records every request it gets, and a WebSocket server.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { WebSocketServer } from 'ws';

export class RecordingHttpServer {
  private constructor(
    private readonly server: Server,
    readonly origin: string,
    readonly requests: string[],
  ) {}

  static async start(host = '127.0.0.1'): Promise<RecordingHttpServer> {
    const requests: string[] = [];
    const server = createServer((req, res) => {
      requests.push(`${req.method} ${req.url}`);
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end('<!doctype html><title>foreign</title><script>window.__SLUICE_INTERNALS__?.invoke("ping",{msg:"foreign"})</script>');
    });
    await new Promise<void>((resolve) => server.listen(0, host, resolve));
    const { port } = server.address() as AddressInfo;
    return new RecordingHttpServer(server, `http://${host}:${port}`, requests);
  }

  close(): Promise<void> {
    return new Promise((resolve) => this.server.close(() => resolve()));
  }
}

export class EchoWebSocketServer {
  connections = 0;
  private constructor(
    private readonly server: WebSocketServer,
    readonly url: string,
  ) {}

  static async start(host = '127.0.0.1'): Promise<EchoWebSocketServer> {
    const server = new WebSocketServer({ host, port: 0 });
    await new Promise<void>((resolve) => server.once('listening', resolve));
    const { port } = server.address() as AddressInfo;
    const echo = new EchoWebSocketServer(server, `ws://${host}:${port}/`);
    server.on('connection', (socket) => {
      echo.connections += 1;
      socket.on('message', (data) => socket.send(data.toString()));
    });
    return echo;
  }

  close(): Promise<void> {
    for (const client of this.server.clients) client.terminate();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }
}
