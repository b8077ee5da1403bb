// The typed operations of the native side, built over a bridge: native/index.ts builds them over the global the
// native side installs, the unit tests' fake (src/test/fakeNative.ts) over a recording bridge of its own.

import type { CommandAnswer, CommandArgList, CommandName, EventName, EventPayload } from './commands'

/** A message the native side delivers to a registered callback. */
export interface NativeMessage<T = unknown> {
  event: string
  id: number
  payload: T
}

/** The frozen global that the native side installs before any page script runs. */
export interface NativeBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>
  callback(fn: (message: NativeMessage) => void): number
  uncallback(id: number): void
  dispatch(items: unknown[]): void
  readonly pathSeparator: string
  readonly windowLabel: string
}

/** Ends a subscription made by `listen`. */
export type UnlistenFn = () => Promise<void>

type Call = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>

/** A key-value document of the native store, opened by `load`. */
export class Store {
  constructor(
    readonly rid: number,
    private readonly call: Call,
  ) {}

  /**
   * Every key the document holds.
   * @example const empty = (await store.keys()).length === 0
   */
  keys(): Promise<string[]> {
    return this.call<string[]>('plugin:store|keys', { rid: this.rid })
  }

  /**
   * The value under a key, or undefined when the key is absent.
   * @example const lang = await store.get<string>('language')
   */
  async get<T>(key: string): Promise<T | undefined> {
    const answer = await this.call<{ exists: boolean; value?: T }>('plugin:store|get', { rid: this.rid, key })
    return answer.exists ? answer.value : undefined
  }

  /**
   * Stores a value under a key.
   * @example await store.set('resolution', 2)
   */
  set(key: string, value: unknown): Promise<null> {
    return this.call<null>('plugin:store|set', { rid: this.rid, key, value })
  }

  /**
   * Writes the document to its file now.
   * @example await store.save()
   */
  save(): Promise<null> {
    return this.call<null>('plugin:store|save', { rid: this.rid })
  }
}

/** Every operation of the native side, each sent through the bridge that `bridge` answers at the call. */
export function nativeWrappers(bridge: () => NativeBridge) {
  // Sends one command as it is named, with no check of the name or the keys: the plugin wrappers use it. A
  // bridge that is missing rejects the call rather than throwing at the caller.
  const call: Call = <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    try {
      return bridge().invoke(cmd, args) as Promise<T>
    } catch (error) {
      return Promise.reject(error)
    }
  }

  const windowCommand = (name: string): Promise<null> => {
    let label: string
    try {
      label = bridge().windowLabel
    } catch (error) {
      return Promise.reject(error)
    }
    return call<null>(`plugin:window|${name}`, { label })
  }

  return {
    /**
     * Calls one of the application's commands (./commands.ts) with its object of named arguments; resolves
     * with its answer, rejects with the command's error value.
     * @example const tag = await invoke('get_latest_version', { typeValue: 'r' })
     */
    invoke<C extends CommandName>(cmd: C, ...args: CommandArgList<C>): Promise<CommandAnswer<C>> {
      return call<CommandAnswer<C>>(cmd, args[0] ?? {})
    },

    /**
     * Subscribes to every event of a name (./commands.ts) until the returned function is called.
     * @example const stop = await listen('download_progress', (e) => console.log(e.payload)); await stop()
     */
    async listen<E extends EventName>(
      event: E,
      handler: (message: NativeMessage<EventPayload<E>>) => void,
    ): Promise<UnlistenFn> {
      const native = bridge()
      const handlerId = native.callback(handler as (message: NativeMessage) => void)
      let eventId: number
      try {
        eventId = await call<number>('plugin:event|listen', { event, handler: handlerId })
      } catch (error) {
        native.uncallback(handlerId)
        throw error
      }
      return async () => {
        native.uncallback(handlerId)
        await call<null>('plugin:event|unlisten', { event, eventId })
      }
    },

    /**
     * Minimizes the current window.
     * @example void minimize()
     */
    minimize: (): Promise<null> => windowCommand('minimize'),

    /**
     * Closes the current window.
     * @example void close()
     */
    close: (): Promise<null> => windowCommand('close'),

    /**
     * Starts the native move of the current window; call it from a mouse-down.
     * @example void startDragging()
     */
    startDragging: (): Promise<null> => windowCommand('start_dragging'),

    /**
     * The application's per-user data folder.
     * @example const dir = await appDataDir()
     */
    appDataDir: (): Promise<string> => call<string>('plugin:path|resolve_directory', { directory: 'appData' }),

    /**
     * The application's version, as the native configuration holds it.
     * @example const version = await getVersion() // "0.3.1"
     */
    getVersion: (): Promise<string> => call<string>('plugin:app|version'),

    /**
     * Opens a store document by file name.
     * @example const store = await load('settings.json', { autoSave: true })
     */
    async load(path: string, options: { autoSave: boolean }): Promise<Store> {
      const rid = await call<number>('plugin:store|load', { path, autoSave: options.autoSave })
      return new Store(rid, call)
    },

    /**
     * Opens an address with the system's default handler.
     * @example await openUrl('https://discord.gg/vantorlix')
     */
    openUrl: (url: string): Promise<null> => call<null>('plugin:opener|open_url', { url }),

    /**
     * Whether a file or folder exists (within the paths the page is granted).
     * @example const there = await exists(folder)
     */
    exists: (path: string): Promise<boolean> => call<boolean>('plugin:fs|exists', { path }),

    /**
     * Opens a folder or file with the desktop's default application.
     * @example await open(folder)
     */
    open: (path: string): Promise<null> => call<null>('plugin:shell|open', { path }),

    /**
     * The platform's path separator.
     * @example const path = [dir, 'game'].join(sep())
     */
    sep: (): string => bridge().pathSeparator,
  }
}
