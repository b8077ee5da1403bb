import { describe, expectTypeOf, it } from 'vitest'
import type * as NativeModule from '@/native'

// The checks here are made by vue-tsc (the build's type check), not at run time: each marked line must fail
// to compile (an expected error that does not come fails the check). The calls are never made.
type Invoke = typeof NativeModule.invoke
declare const invoke: Invoke
declare const listen: typeof NativeModule.listen

describe('the command and event tables', () => {
  it('refuses a misspelt command name or argument key, or a missing or mistyped argument', () => {
    const misuses = () => {
      // @ts-expect-error the watcher takes basePath, not destDir
      void invoke('watch_game_folder', { destDir: '/d', releaseType: 'r' })
      // @ts-expect-error the download takes destDir, not basePath
      void invoke('download_and_extract', { basePath: '/d', typeValue: 'r' })
      // @ts-expect-error releaseType is the watcher's key; the download's is typeValue
      void invoke('download_and_extract', { destDir: '/d', releaseType: 'r' })
      // @ts-expect-error no such command
      void invoke('download_and_extrat', { destDir: '/d', typeValue: 'r' })
      // @ts-expect-error a plugin command goes through its own wrapper
      void invoke('plugin:fs|exists', { path: '/d' })
      // @ts-expect-error the options update needs overwrite
      void invoke('update_in_gameopts', { destDir: '/d', key: 'lang', value: 'en' })
      // @ts-expect-error overwrite is a boolean
      void invoke('update_in_gameopts', { destDir: '/d', key: 'lang', value: 'en', overwrite: 'no' })
      // @ts-expect-error the probe takes no argument
      void invoke('has_internet_access', { url: 'https://example.org' })
      // @ts-expect-error a command with arguments cannot go without them
      void invoke('launch_game')
    }
    expectTypeOf(misuses).toBeFunction()
  })

  it('answers each command with its own type', () => {
    const answers = () => {
      expectTypeOf(invoke('get_installed_version', { destDir: '/d', typeValue: 'r' })).resolves.toEqualTypeOf<
        string | null
      >()
      expectTypeOf(invoke('get_latest_version', { typeValue: 'r' })).resolves.toEqualTypeOf<string>()
      expectTypeOf(invoke('get_random_messages')).resolves.toEqualTypeOf<string[]>()
      expectTypeOf(invoke('has_internet_access', {})).resolves.toEqualTypeOf<boolean>()
      expectTypeOf(invoke('update_in_gameopts', { destDir: '/d', key: 'k', value: 'v', overwrite: true })).resolves
        .toEqualTypeOf<string | null>()
      expectTypeOf(invoke('launch_game', { destDir: '/d', typeValue: 'r' })).resolves.toEqualTypeOf<null>()
    }
    expectTypeOf(answers).toBeFunction()
  })

  it('refuses a misspelt event name, or a payload read as what it is not', () => {
    const misuses = () => {
      // @ts-expect-error no such event: the download's is "download_progress"
      void listen('download-progress', () => undefined)
      // @ts-expect-error the folder status is a boolean, not a text
      void listen('game-folder-status', (e) => e.payload.toUpperCase())
      // @ts-expect-error an unpacking report is [done, count], nothing more
      void listen('extract_progress', (e) => e.payload[2])
      // @ts-expect-error the message carries its value as payload
      void listen('extract_finish', (e) => e.paylod)
      // @ts-expect-error a handler that wants a text cannot take the percentage
      void listen('download_progress', (e: NativeModule.NativeMessage<string>) => e.payload.trim())
    }
    expectTypeOf(misuses).toBeFunction()
  })

  it('hands each handler its own payload type', () => {
    const payloads = () => {
      void listen('download_progress', (e) => expectTypeOf(e.payload).toEqualTypeOf<number>())
      void listen('extract_progress', (e) => expectTypeOf(e.payload).toEqualTypeOf<[done: number, count: number]>())
      void listen('extract_finish', (e) => expectTypeOf(e.payload).toEqualTypeOf<string>())
      void listen('game-folder-status', (e) => expectTypeOf(e.payload).toEqualTypeOf<boolean>())
    }
    expectTypeOf(payloads).toBeFunction()
  })
})
