// A recording stand-in for '@/native': the module's own wrappers built over a fake bridge, which logs every
// command and its arguments as they are sent and answers each by a handler that a test may replace. Its state
// lives on globalThis so that it survives vi.resetModules() while the modules under test are loaded afresh.
import type { NativeBridge, NativeMessage } from '@/native'
import { nativeWrappers } from '@/native/wrappers'

export interface Call {
  cmd: string
  args: Record<string, unknown>
}

type Handler = (args: Record<string, unknown>) => unknown

interface Listener {
  event: string
  /** The bridge's callback that the native side would deliver the event to. */
  callback: number
}

export const APP_DATA = '/home/player/.local/share/com.vantorlix-launcher.app'

class FakeNative {
  calls: Call[] = []
  store = new Map<string, unknown>()
  /** The subscriptions in place (or being made), by the listener id the subscription answers. */
  listeners = new Map<number, Listener>()
  private callbacks = new Map<number, (message: NativeMessage) => void>()
  private handlers = new Map<string, Handler>()
  private nextId = 1

  readonly bridge: NativeBridge = Object.freeze({
    invoke: (cmd: string, args: Record<string, unknown> = {}) => this.invoke(cmd, args),
    callback: (fn: (message: NativeMessage) => void) => {
      const id = this.nextId++
      this.callbacks.set(id, fn)
      return id
    },
    uncallback: (id: number) => {
      this.callbacks.delete(id)
    },
    dispatch: () => undefined,
    pathSeparator: '/',
    windowLabel: 'main',
  })

  constructor() {
    this.reset()
  }

  reset(): void {
    this.calls = []
    this.store = new Map()
    this.listeners = new Map()
    this.callbacks = new Map()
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

  /**
   * Replaces the answer of one command; a thrown value or a rejected promise becomes the rejection. A
   * subscription is in place from its call on whatever its handler answers, and gone again when it fails.
   */
  handle(cmd: string, handler: Handler): void {
    this.handlers.set(cmd, handler)
  }

  /** Fails one command with the given error value. */
  fail(cmd: string, error: unknown): void {
    this.handle(cmd, () => Promise.reject(error))
  }

  private async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args })
    const handler = this.handlers.get(cmd)
    if (cmd === 'plugin:event|listen') {
      const id = this.nextId++
      this.listeners.set(id, { event: String(args.event), callback: Number(args.handler) })
      try {
        await handler?.(args)
      } catch (error) {
        this.listeners.delete(id)
        throw error
      }
      return id
    }
    if (cmd === 'plugin:event|unlisten') this.listeners.delete(Number(args.eventId))
    return handler ? await handler(args) : null
  }

  /**
   * Delivers an event to every listener of its name, as the native side does; unchecked against the event
   * table, so that a test can send what the page must survive as well.
   */
  emit(event: string, payload: unknown): void {
    for (const [id, listener] of [...this.listeners]) {
      if (listener.event === event) this.callbacks.get(listener.callback)?.({ event, id, payload })
    }
  }

  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args)
  }

  names(): string[] {
    return this.calls.map((c) => c.cmd)
  }
}

const holder = globalThis as unknown as { __fakeNative?: FakeNative }
export const fake: FakeNative = (holder.__fakeNative ??= new FakeNative())

/** What stands for '@/native' in the unit tests (src/test/setup.ts). */
export const fakeNativeModule = nativeWrappers(() => fake.bridge)
