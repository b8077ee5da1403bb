// Serves the built interface the way the native page server does (unknown paths answer the page frame) and
// opens it in Debian's Chromium at the window's size.
import { createServer, type Server } from 'node:http'
import { readFile } from 'node:fs/promises'
import { extname, join, normalize, resolve } from 'node:path'
import type { AddressInfo } from 'node:net'
import { chromium, type Browser, type Page } from 'playwright-core'
import { afterAll, beforeAll } from 'vitest'
import { installFakeBackend, type FakeBackendOptions } from './fake-backend'

export const distDir = resolve(import.meta.dirname, '../../dist')
export const artifactsDir = resolve(import.meta.dirname, '../test-results')

const contentTypes: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
}

export interface StaticServer {
  origin: string
  close(): Promise<void>
}

export async function serveDist(): Promise<StaticServer> {
  const server: Server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? '/', 'http://x').pathname).replace(/\/$/, '')
    const file = normalize(join(distDir, path || '/index.html'))
    const send = (target: string) =>
      readFile(target).then((body) => {
        response.writeHead(200, { 'content-type': contentTypes[extname(target)] ?? 'application/octet-stream' })
        response.end(body)
      })
    const inside = file.startsWith(distDir + '/')
    ;(inside ? send(file) : Promise.reject(new Error('outside'))).catch(() =>
      send(join(distDir, 'index.html')).catch(() => {
        response.writeHead(500)
        response.end()
      }),
    )
  })
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done))
  const { port } = server.address() as AddressInfo
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise<void>((done) => server.close(() => done())),
  }
}

export function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  })
}

export async function newWindowPage(browser: Browser): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 900, height: 600 } })
  // Nothing outside the local server is reachable in tests (the web-font service, for one).
  await context.route(/^(?!http:\/\/127\.0\.0\.1:)/, (route) => route.abort())
  return context.newPage()
}

export interface Launcher {
  /** The page server's address; read it inside a test, once the server is up. */
  readonly origin: string
  /**
   * A new window on `path` with the fake backend installed, once `shown` is on the page; `prepare` runs on
   * the window before it loads anything (to hold a request, say), and the window is then not waited on to
   * finish loading, only on `shown`.
   */
  open(path: string, options: FakeBackendOptions, shown: string, prepare?: (page: Page) => Promise<void>): Promise<Page>
}

// One page server and one browser for all the tests of a file, stopped when the file is done.
export function useLauncher(): Launcher {
  let server: StaticServer | undefined
  let browser: Browser | undefined

  beforeAll(async () => {
    server = await serveDist()
    browser = await launchBrowser()
  })

  afterAll(async () => {
    await browser?.close()
    await server?.close()
  })

  const running = () => {
    if (!server || !browser) throw new Error('the page server and the browser start before the tests')
    return { server, browser }
  }

  return {
    get origin() {
      return running().server.origin
    },
    async open(path, options, shown, prepare) {
      const { server, browser } = running()
      const page = await newWindowPage(browser)
      await installFakeBackend(page, options)
      await prepare?.(page)
      await page.goto(server.origin + path, { waitUntil: prepare ? 'domcontentloaded' : 'load' })
      await page.locator(shown).waitFor({ timeout: 10_000 })
      return page
    },
  }
}
