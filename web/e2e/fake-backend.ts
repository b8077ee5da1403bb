// An in-page stand-in for the native side: it installs the frozen bridge global before any page script runs,
// answers the framework and application commands from plain data, and records every invoke. Tests drive it
// through the helpers below; pages read nothing of it but the bridge.
import type { Page } from 'playwright-core'

export interface FakeBackendOptions {
  /** What "plugin:path|resolve_directory" answers. */
  appDataDir?: string
  /** Initial contents of "settings.json"; absent means a first start with no file. */
  store?: Record<string, unknown>
  /** Answers of commands by name (overriding the defaults). */
  answers?: Record<string, unknown>
  /** Commands that fail, with their error values. */
  failures?: Record<string, unknown>
}

export interface RecordedCall {
  cmd: string
  args: Record<string, unknown>
}

interface FakeControl {
  log: RecordedCall[]
  store: Record<string, unknown>
  emit(event: string, payload: unknown): void
  setAnswer(cmd: string, value: unknown): void
  setFailure(cmd: string, error: unknown): void
  listeners(event: string): number
}

// Runs inside the page: it must not use anything from this module's scope.
function installInPage(options: FakeBackendOptions): void {
  type Message = { event: string; id: number; payload: unknown }
  const log: RecordedCall[] = []
  const store = new Map<string, unknown>(Object.entries(options.store ?? {}))
  const callbacks = new Map<number, (message: Message) => void>()
  const listeners = new Map<number, { event: string; handler: number }>()
  let nextCallback = 1
  let nextListener = 1
  const appData = options.appDataDir ?? '/home/player/.local/share/com.vantorlix-launcher.app'
  const answers: Record<string, unknown> = {
    has_internet_access: true,
    get_random_messages: ['text.1', 'text.2', 'text.3', 'text.4'],
    get_installed_version: null,
    get_latest_version: '1.0.0',
    update_in_gameopts: null,
    ...options.answers,
  }
  const failures: Record<string, unknown> = { ...options.failures }

  function answer(cmd: string, args: Record<string, unknown>): unknown {
    switch (cmd) {
      case 'plugin:path|resolve_directory':
        return appData
      case 'plugin:app|version':
        return '0.3.1'
      case 'plugin:store|load':
        return 1
      case 'plugin:store|keys':
        return [...store.keys()]
      case 'plugin:store|get': {
        const key = String(args.key)
        return store.has(key) ? { exists: true, value: store.get(key) } : { exists: false }
      }
      case 'plugin:store|set':
        store.set(String(args.key), args.value)
        return null
      case 'plugin:event|listen': {
        const id = nextListener++
        listeners.set(id, { event: String(args.event), handler: Number(args.handler) })
        return id
      }
      case 'plugin:event|unlisten':
        listeners.delete(Number(args.eventId))
        return null
      default:
        return cmd in answers ? answers[cmd] : null
    }
  }

  const bridge = Object.freeze({
    invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
      log.push({ cmd, args: JSON.parse(JSON.stringify(args)) as Record<string, unknown> })
      if (cmd in failures) return Promise.reject(failures[cmd])
      return Promise.resolve(answer(cmd, args))
    },
    callback(fn: (message: Message) => void): number {
      const id = nextCallback++
      callbacks.set(id, fn)
      return id
    },
    uncallback(id: number): void {
      callbacks.delete(id)
    },
    dispatch(items: unknown[]): void {
      for (const item of items as Message[]) callbacks.get(item.id)?.(item)
    },
    pathSeparator: '/',
    windowLabel: 'main',
  })
  Object.defineProperty(window, '__VANTORLIX__', { value: bridge })

  const control: FakeControl = {
    log,
    get store() {
      return Object.fromEntries(store)
    },
    emit(event, payload) {
      for (const [id, listener] of listeners) {
        if (listener.event === event) callbacks.get(listener.handler)?.({ event, id, payload })
      }
    },
    setAnswer(cmd, value) {
      answers[cmd] = value
      delete failures[cmd]
    },
    setFailure(cmd, error) {
      failures[cmd] = error
    },
    listeners(event) {
      return [...listeners.values()].filter((l) => l.event === event).length
    },
  }
  Object.defineProperty(window, '__fakeBackend', { value: control })
}

type WithControl = Window & { __fakeBackend: FakeControl }

/** Installs the fake back end for every later navigation of the page. */
export async function installFakeBackend(page: Page, options: FakeBackendOptions = {}): Promise<void> {
  await page.addInitScript(installInPage, options)
}

export function fakeCalls(page: Page): Promise<RecordedCall[]> {
  return page.evaluate(() => (window as unknown as WithControl).__fakeBackend.log)
}

export function fakeStore(page: Page): Promise<Record<string, unknown>> {
  return page.evaluate(() => (window as unknown as WithControl).__fakeBackend.store)
}

export function emitEvent(page: Page, event: string, payload: unknown): Promise<void> {
  return page.evaluate(([e, p]) => (window as unknown as WithControl).__fakeBackend.emit(e as string, p), [event, payload])
}

export function setAnswer(page: Page, cmd: string, value: unknown): Promise<void> {
  return page.evaluate(([c, v]) => (window as unknown as WithControl).__fakeBackend.setAnswer(c as string, v), [cmd, value])
}

export function setFailure(page: Page, cmd: string, error: unknown): Promise<void> {
  return page.evaluate(([c, v]) => (window as unknown as WithControl).__fakeBackend.setFailure(c as string, v), [cmd, error])
}

export function listenerCount(page: Page, event: string): Promise<number> {
  return page.evaluate((e) => (window as unknown as WithControl).__fakeBackend.listeners(e), event)
}
