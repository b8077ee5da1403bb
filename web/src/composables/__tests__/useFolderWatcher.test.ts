import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { APP_DATA, fake } from '@/test/fakeNative'
import { useFolderWatcher } from '@/composables/useFolderWatcher'

const mounted: VueWrapper[] = []

afterEach(() => {
  for (const wrapper of mounted.splice(0)) wrapper.unmount()
})

/** A component that owns one watcher; the test calls `start` as the component's mount steps would. */
function host() {
  const reports = vi.fn()
  let state!: ReturnType<typeof useFolderWatcher>
  const wrapper = mount(
    defineComponent({
      setup() {
        state = useFolderWatcher('r', reports)
        return () => h('div')
      },
    }),
  )
  mounted.push(wrapper)
  const unmount = () => {
    mounted.splice(mounted.indexOf(wrapper), 1)
    wrapper.unmount()
  }
  return { state, reports, unmount }
}

/** Keeps every later call of `cmd` unanswered until the test settles it. */
function hold(cmd: string) {
  let settle = { resolve: (_value: unknown) => undefined as void, reject: (_error: unknown) => undefined as void }
  fake.handle(cmd, () => new Promise((resolve, reject) => (settle = { resolve, reject })))
  return { resolve: (value: unknown) => settle.resolve(value), reject: (error: unknown) => settle.reject(error) }
}

const folderListens = () => fake.callsOf('plugin:event|listen').filter((a) => a.event === 'game-folder-status')
const folderUnlistens = () => fake.callsOf('plugin:event|unlisten').filter((a) => a.event === 'game-folder-status')

describe('the folder watcher', () => {
  it('starts the watcher without waiting for it, subscribes, and follows each report', async () => {
    const watch = hold('watch_game_folder')
    const { state, reports } = host()
    await state.start()
    expect(fake.names()).toEqual(['plugin:path|resolve_directory', 'watch_game_folder', 'plugin:event|listen'])
    expect(fake.callsOf('watch_game_folder')).toEqual([{ basePath: APP_DATA, releaseType: 'r' }])
    expect(folderListens()).toHaveLength(1)
    // A watcher the native side refuses changes nothing: the subscription stands.
    watch.reject('Invalid release type')
    await flushPromises()
    expect(state.folderPresent.value).toBe(true)

    // Each report sets the flag before the caller hears of it; anything but true counts as absent.
    const seen: boolean[] = []
    reports.mockImplementation(() => seen.push(state.folderPresent.value))
    for (const payload of [false, true, 'yes', true]) fake.emit('game-folder-status', payload)
    expect(seen).toEqual([false, true, false, true])
  })

  it('subscribes without the watcher when the folder lookup fails', async () => {
    fake.fail('plugin:path|resolve_directory', 'no home folder')
    const { state, reports } = host()
    await state.start()
    expect(fake.callsOf('watch_game_folder')).toEqual([])
    expect(folderListens()).toHaveLength(1)
    fake.emit('game-folder-status', false)
    expect([state.folderPresent.value, reports.mock.calls.length]).toEqual([false, 1])
  })

  // When the component goes: which step was still under way, and how it settles.
  it.each([
    ['the folder lookup', 'plugin:path|resolve_directory', APP_DATA],
    ['the failing folder lookup', 'plugin:path|resolve_directory', new Error('no home folder')],
    ['the subscription', 'plugin:event|listen', 7],
  ])('left while %s is under way, starts nothing more and ends what it made', async (_name, cmd, outcome) => {
    const step = hold(cmd)
    const { state, reports, unmount } = host()
    const started = state.start()
    await vi.waitFor(() => expect(fake.names()).toContain(cmd))
    unmount()
    // A report that comes before the subscription's answer is not the component's any more.
    fake.emit('game-folder-status', false)
    if (outcome instanceof Error) step.reject(outcome)
    else step.resolve(outcome)
    await started
    await flushPromises()

    const subscribed = cmd === 'plugin:event|listen'
    expect(fake.callsOf('watch_game_folder')).toHaveLength(subscribed ? 1 : 0)
    expect(folderListens()).toHaveLength(subscribed ? 1 : 0)
    expect(folderUnlistens()).toHaveLength(subscribed ? 1 : 0)
    expect(fake.listeners.size).toBe(0)
    fake.emit('game-folder-status', false)
    expect([state.folderPresent.value, reports.mock.calls.length]).toEqual([true, 0])
  })

  it('ends a subscription in place when the component goes', async () => {
    const { state, reports, unmount } = host()
    await state.start()
    await flushPromises()
    unmount()
    await flushPromises()
    expect(folderUnlistens()).toHaveLength(1)
    fake.emit('game-folder-status', false)
    expect([state.folderPresent.value, reports.mock.calls.length]).toEqual([true, 0])
  })
})
