// The interface's firmware server address (the delivered build's), answered from the loopback firmware server
// of tools/sim through the page's request routing.
import type { Page } from 'playwright-core';

export const FIRMWARE_ORIGIN = 'https://firmware.sluice.invalid';

export async function routeFirmware(page: Page, port: number): Promise<void> {
  await page.route(`${FIRMWARE_ORIGIN}/**`, async (route) => {
    const url = new URL(route.request().url());
    const response = await fetch(`http://127.0.0.1:${port}${url.pathname}`);
    await route.fulfill({
      status: response.status,
      headers: { 'Access-Control-Allow-Origin': '*', 'Content-Type': response.headers.get('content-type') ?? 'application/octet-stream' },
      body: Buffer.from(await response.arrayBuffer()),
    });
  });
}
