// A recording stand-in for '@/native': every operation is logged as the command and arguments the real module
// sends, and answered by a handler that a test may replace. Its state lives on globalThis so that it survives
// vi.resetModules() while the modules under test are loaded afresh.
import type * as Native from '@/native'
import type { NativeMessage, UnlistenFn } from '@/native'

export interface Call {
  cmd: string
  args: Record<string, unknown>
}

type Handler = (args: Record<string, unknown>) => unknown

interface Listener {
  event: string
  handler: (message: NativeMessage) => void
}

export const APP_DATA = '/home/player/.local/share/com.vantorlix-launcher.app'

class FakeNative {
  calls: Call[] = []
  store = new Map<string, unknown>()
  listeners = new Map<number, Listener>()
  private handlers = new Map<string, Handler>()
  private nextId = 1

  constructor() {
    this.reset()
  }

  reset(): void {
    this.calls = []
    this.store = new Map()
    this.listeners = new Map()
    this.nextId = 1
    this.handlers = new Map<string, Handler>([
      ['plugin:path|resolve_directory', () => APP_DATA],
      ['plugin:app|version', () => '0.3.1'],
      ['plugin:store|load', () => 1],
      ['plugin:store|keys', () => [...this.store.keys()]],
      ['plugin:store|get', ({ key }) => {
        const k = String(key)
        return this.store.has(k) ? { exists: true, value: this.store.get(k) } : { exists: false }
      }],
      ['plugin:store|set', ({ key, value }) => {
        this.store.set(String(key), value)
        return null
      }],
      ['get_random_messages', () => ['text.1', 'text.2', 'text.3', 'text.4']],
      ['has_internet_access', () => true],
      ['get_installed_version', () => null],
      ['get_latest_version', () => '1.0.0'],
    ])
  }

  /** Replaces the answer of one command; a thrown value or a rejected promise becomes the rejection. */
  handle(cmd: string, handler: Handler): void {
    this.handlers.set(cmd, handler)
  }

  /** Fails one command with the given error value. */
  fail(cmd: string, error: unknown): void {
    this.handle(cmd, () => Promise.reject(error))
  }

  async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args })
    const handler = this.handlers.get(cmd)
    return handler ? await handler(args) : null
  }

  /** Delivers an event to every listener of its name, as the native side does. */
  emit(event: string, payload: unknown): void {
    for (const [id, listener] of [...this.listeners]) {
      if (listener.event === event) listener.handler({ event, id, payload })
    }
  }

  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args)
  }

  names(): string[] {
    return this.calls.map((c) => c.cmd)
  }

  allocate(listener: Listener): number {
    const id = this.nextId++
    this.listeners.set(id, listener)
    return id
  }
}

const holder = globalThis as unknown as { __fakeNative?: FakeNative }
export const fake: FakeNative = (holder.__fakeNative ??= new FakeNative())

function call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return fake.invoke(cmd, args) as Promise<T>
}

// Typed as the real one, so that the code under test is checked against the same command table.
export const invoke: typeof Native.invoke = (cmd, ...args) => call<never>(cmd, args[0] ?? {})

export const listen: typeof Native.listen = async (event, handler) => {
  const id = fake.allocate({ event, handler: handler as (message: NativeMessage) => void })
  try {
    await fake.invoke('plugin:event|listen', { event, handler: id })
  } catch (error) {
    fake.listeners.delete(id)
    throw error
  }
  return async () => {
    fake.listeners.delete(id)
    await fake.invoke('plugin:event|unlisten', { event, eventId: id })
  }
}

export const minimize = () => call<null>('plugin:window|minimize', { label: 'main' })
export const close = () => call<null>('plugin:window|close', { label: 'main' })
export const startDragging = () => call<null>('plugin:window|start_dragging', { label: 'main' })
export const appDataDir = () => call<string>('plugin:path|resolve_directory', { directory: 'appData' })
export const getVersion = () => call<string>('plugin:app|version')

export class Store {
  constructor(readonly rid: number) {}
  keys(): Promise<string[]> {
    return call<string[]>('plugin:store|keys', { rid: this.rid })
  }
  async get<T>(key: string): Promise<T | undefined> {
    const answer = await call<{ exists: boolean; value?: T }>('plugin:store|get', { rid: this.rid, key })
    return answer.exists ? answer.value : undefined
  }
  set(key: string, value: unknown): Promise<null> {
    return call<null>('plugin:store|set', { rid: this.rid, key, value })
  }
  save(): Promise<null> {
    return call<null>('plugin:store|save', { rid: this.rid })
  }
}

export async function load(path: string, options: { autoSave: boolean }): Promise<Store> {
  return new Store(await call<number>('plugin:store|load', { path, autoSave: options.autoSave }))
}

export const openUrl = (url: string) => call<null>('plugin:opener|open_url', { url })
export const exists = (path: string) => call<boolean>('plugin:fs|exists', { path })
export const open = (path: string) => call<null>('plugin:shell|open', { path })
export const sep = () => '/'
