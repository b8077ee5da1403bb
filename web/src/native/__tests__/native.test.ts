import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type * as NativeModule from '@/native'
import type { NativeBridge, NativeMessage } from '@/native'

// The setup file replaces '@/native' for every other test; here the real module runs over a recording bridge.
const native = await vi.importActual<typeof NativeModule>('@/native')

interface Sent {
  cmd: string
  args: Record<string, unknown> | undefined
}

let sent: Sent[]
let answers: Map<string, unknown>
let callbacks: Map<number, (message: NativeMessage) => void>

beforeEach(() => {
  sent = []
  answers = new Map()
  callbacks = new Map()
  let nextCallback = 41
  const bridge: NativeBridge = {
    invoke: (cmd, args) => {
      sent.push({ cmd, args })
      if (answers.has(cmd)) {
        const answer = answers.get(cmd)
        return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer)
      }
      return Promise.resolve(null)
    },
    callback: (fn) => {
      callbacks.set(++nextCallback, fn)
      return nextCallback
    },
    uncallback: (id) => {
      callbacks.delete(id)
    },
    dispatch: () => undefined,
    pathSeparator: '/',
    windowLabel: 'main',
  }
  window.__VANTORLIX__ = Object.freeze(bridge)
})

afterEach(() => {
  delete window.__VANTORLIX__
})

describe('native calls', () => {
  it.each<[string, () => Promise<unknown>, string, Record<string, unknown>]>([
    ['minimize', () => native.minimize(), 'plugin:window|minimize', { label: 'main' }],
    ['close', () => native.close(), 'plugin:window|close', { label: 'main' }],
    ['startDragging', () => native.startDragging(), 'plugin:window|start_dragging', { label: 'main' }],
    ['appDataDir', () => native.appDataDir(), 'plugin:path|resolve_directory', { directory: 'appData' }],
    ['getVersion', () => native.getVersion(), 'plugin:app|version', {}],
    ['openUrl', () => native.openUrl('https://discord.gg/vantorlix'), 'plugin:opener|open_url',
      { url: 'https://discord.gg/vantorlix' }],
    ['exists', () => native.exists('/data/game/release'), 'plugin:fs|exists', { path: '/data/game/release' }],
    ['open', () => native.open('/data/game/release'), 'plugin:shell|open', { path: '/data/game/release' }],
    ['invoke without arguments', () => native.invoke('get_random_messages'), 'get_random_messages', {}],
    ['invoke with arguments', () => native.invoke('launch_game', { destDir: '/d', typeValue: 'r' }), 'launch_game',
      { destDir: '/d', typeValue: 'r' }],
  ])('%s sends its command with exactly its arguments', async (_name, call, cmd, args) => {
    await call()
    expect(sent).toEqual([{ cmd, args }])
  })

  it('passes the rejection value of a command through unchanged', async () => {
    const bridge = window.__VANTORLIX__!
    window.__VANTORLIX__ = { ...bridge, invoke: () => Promise.reject('Download error: 404 Not Found') }
    await expect(native.invoke('download_and_extract', { destDir: '/d', typeValue: 'r' })).rejects.toBe('Download error: 404 Not Found')
  })

  it('rejects instead of throwing when the bridge is missing', async () => {
    delete window.__VANTORLIX__
    const pending = native.invoke('greet', { name: 'x' })
    await expect(pending).rejects.toThrow('native bridge')
    await expect(native.minimize()).rejects.toThrow('native bridge')
  })

  it('reads the path separator from the bridge', () => {
    window.__VANTORLIX__ = { ...window.__VANTORLIX__!, pathSeparator: '\\' }
    expect(native.sep()).toBe('\\')
  })
})

describe('store', () => {
  it('loads by name and addresses every later call by the returned id', async () => {
    answers.set('plugin:store|load', 7)
    answers.set('plugin:store|keys', ['language'])
    answers.set('plugin:store|get', { exists: true, value: 'fr' })
    const store = await native.load('settings.json', { autoSave: true })
    expect(await store.keys()).toEqual(['language'])
    expect(await store.get('language')).toBe('fr')
    await store.set('resolution', 3)
    await store.save()
    expect(sent).toEqual([
      { cmd: 'plugin:store|load', args: { path: 'settings.json', autoSave: true } },
      { cmd: 'plugin:store|keys', args: { rid: 7 } },
      { cmd: 'plugin:store|get', args: { rid: 7, key: 'language' } },
      { cmd: 'plugin:store|set', args: { rid: 7, key: 'resolution', value: 3 } },
      { cmd: 'plugin:store|save', args: { rid: 7 } },
    ])
  })

  it('answers undefined for an absent key, and a stored null as null', async () => {
    answers.set('plugin:store|load', 1)
    const store = await native.load('settings.json', { autoSave: true })
    answers.set('plugin:store|get', { exists: false })
    expect(await store.get('betaToken')).toBeUndefined()
    answers.set('plugin:store|get', { exists: true, value: null })
    expect(await store.get('betaToken')).toBeNull()
  })
})

describe('events', () => {
  it('subscribes with the callback id and unsubscribes with the listener id', async () => {
    answers.set('plugin:event|listen', 5)
    const payloads: unknown[] = []
    const unlisten = await native.listen('download_progress', (e) => payloads.push(e.payload))
    const [handlerId] = [...callbacks.keys()]
    expect(sent).toEqual([{ cmd: 'plugin:event|listen', args: { event: 'download_progress', handler: handlerId } }])

    callbacks.get(handlerId!)!({ event: 'download_progress', id: 5, payload: 40 })
    expect(payloads).toEqual([40])

    await unlisten()
    expect(sent[1]).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'download_progress', eventId: 5 } })
    expect(callbacks.size).toBe(0)
  })

  it('releases the callback when the subscription is refused', async () => {
    answers.set('plugin:event|listen', new Error('not allowed'))
    await expect(native.listen('extract_finish', () => undefined)).rejects.toThrow('not allowed')
    expect(callbacks.size).toBe(0)
  })
})
