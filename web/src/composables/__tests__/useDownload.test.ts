import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { watch } from 'vue'
import { fake } from '@/test/fakeNative'
import { extractPercentage, useDownload } from '@/composables/useDownload'
import { getSettingsStore } from '@/settings'

const APP = '/home/player/.local/share/com.vantorlix-launcher.app'

// The command stays pending until the test settles it, so events can arrive in between.
function pendingDownload() {
  let settle: { resolve: (v: null) => void; reject: (e: unknown) => void } = { resolve: () => undefined, reject: () => undefined }
  fake.handle('download_and_extract', () => new Promise<null>((resolve, reject) => (settle = { resolve, reject })))
  return {
    resolve: () => settle.resolve(null),
    reject: (error: unknown) => settle.reject(error),
  }
}

beforeEach(async () => {
  fake.store.set('language', 'fr')
  fake.store.set('resolution', 3)
  fake.store.set('hdMode', true)
  await getSettingsStore()
  fake.calls = []
})

async function started(releaseType?: string) {
  const state = useDownload()
  const command = pendingDownload()
  const attempt = releaseType === undefined ? state.downloadAndExtract() : state.downloadAndExtract(releaseType)
  await vi.waitFor(() => expect(fake.callsOf('download_and_extract')).toHaveLength(1))
  return { state, command, attempt }
}

describe('extract percentage', () => {
  it.each([
    [[1, 8], 13],
    [[1, 3], 33],
    [[2, 3], 67],
    [[3, 3], 100],
    [[0, 0], 0],
    [[5, -1], 0],
    ['junk', 0],
  ])('%j gives %i', (payload, expected) => {
    expect(extractPercentage(payload)).toBe(expected)
  })
})

describe('a download attempt', () => {
  it('subscribes to the three events, each in place before the command is sent', async () => {
    const { state, attempt } = await started()
    expect(fake.names()).toEqual([
      'plugin:event|listen',
      'plugin:event|listen',
      'plugin:event|listen',
      'plugin:path|resolve_directory',
      'download_and_extract',
    ])
    expect(fake.callsOf('plugin:event|listen').map((a) => a.event)).toEqual(['download_progress', 'extract_progress', 'extract_finish'])
    expect(fake.callsOf('download_and_extract')).toEqual([{ destDir: APP, typeValue: 'r' }])
    expect(state.isDownloading.value).toBe(true)
    expect(state.isDone.value).toBe(false)
    void attempt
  })

  it('follows the progress events, then ends the subscriptions, goes idle and re-applies the options', async () => {
    const { state, command, attempt } = await started('r')
    fake.emit('download_progress', 40)
    fake.emit('download_progress', 100)
    expect(state.progress.value).toBe(100)
    expect([state.isDownloading.value, state.isExtracting.value]).toEqual([true, false])

    fake.emit('extract_progress', [1, 8])
    expect(state.progress.value).toBe(13)
    expect([state.isDownloading.value, state.isExtracting.value]).toEqual([false, true])
    fake.emit('extract_progress', [8, 8])
    expect(state.progress.value).toBe(100)
    fake.emit('extract_finish', 'v1.4.0')

    fake.calls = []
    command.resolve()
    await attempt
    expect([state.isDownloading.value, state.isExtracting.value, state.isDone.value]).toEqual([false, false, true])
    expect(fake.callsOf('plugin:event|unlisten').map((a) => a.event)).toEqual(['download_progress', 'extract_progress', 'extract_finish'])
    expect(fake.callsOf('update_in_gameopts')).toEqual([
      { destDir: APP, key: 'lang', value: 'fr', overwrite: false },
      { destDir: APP, key: 'scale', value: '3', overwrite: false },
      { destDir: APP, key: 'hdMode', value: '1', overwrite: false },
    ])
    expect(fake.listeners.size).toBe(0)

    fake.emit('download_progress', 5)
    expect(state.progress.value).toBe(100)
  })

  it('after a 404 logs the failure, goes from downloading to idle and still re-applies the options', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const { state, command, attempt } = await started()
    fake.emit('download_progress', 0)
    command.reject('Download error: 404 Not Found')
    await attempt
    expect(error).toHaveBeenCalledWith('Error downloading:', 'Download error: 404 Not Found')
    expect([state.isDownloading.value, state.isExtracting.value, state.isDone.value]).toEqual([false, false, true])
    expect(fake.callsOf('plugin:event|unlisten')).toHaveLength(3)
    expect(fake.callsOf('update_in_gameopts').map((a) => a.key)).toEqual(['lang', 'scale', 'hdMode'])
  })

  it('resets the state at the start of the next attempt', async () => {
    const first = await started()
    fake.emit('extract_progress', [2, 3])
    first.command.resolve()
    await first.attempt
    const command = pendingDownload()
    const second = first.state.downloadAndExtract()
    expect(first.state.progress.value).toBe(0)
    expect([first.state.isDownloading.value, first.state.isDone.value]).toEqual([true, false])
    await vi.waitFor(() => expect(fake.callsOf('download_and_extract')).toHaveLength(2))
    command.resolve()
    await second
  })

  it('ends a refused subscription attempt idle, with the subscriptions made so far undone', async () => {
    let listens = 0
    fake.handle('plugin:event|listen', () => (++listens === 2 ? Promise.reject('not allowed') : null))
    const state = useDownload()
    await expect(state.downloadAndExtract()).rejects.toBe('not allowed')
    expect(fake.callsOf('download_and_extract')).toEqual([])
    expect(fake.callsOf('plugin:event|unlisten').map((a) => a.event)).toEqual(['download_progress'])
    expect([state.isDownloading.value, state.isDone.value]).toEqual([false, true])
  })

  it('fails when the store fails while the options are re-applied, already idle', async () => {
    const { state, command, attempt } = await started()
    fake.fail('plugin:store|get', 'store is gone')
    command.resolve()
    await expect(attempt).rejects.toBe('store is gone')
    expect(state.isDone.value).toBe(true)
    expect(fake.callsOf('update_in_gameopts')).toEqual([])
  })
})

describe('following a download it did not start', () => {
  async function following() {
    const state = useDownload()
    const stop = await state.followRunningDownload('r')
    fake.calls = []
    return { state, stop }
  }
  const busy = (state: ReturnType<typeof useDownload>) => [state.isDownloading.value, state.isExtracting.value]

  it.each([
    { event: 'download_progress', payload: 40, state: [true, false], progress: 40 },
    { event: 'phase_change', payload: 'extract', state: [true, false], progress: 100 },
    { event: 'extract_progress', payload: [2, 8], state: [false, true], progress: 25 },
  ])('joins the running download at the first $event, with one call', async ({ event, payload, state: shown, progress }) => {
    const command = pendingDownload()
    const { state } = await following()
    expect(fake.listeners.size).toBe(4)
    fake.emit(event, payload)
    expect(busy(state)).toEqual(shown)
    expect([state.progress.value, state.isDone.value]).toEqual([progress, false])
    fake.emit(event, payload)
    await vi.waitFor(() => expect(fake.callsOf('download_and_extract')).toEqual([{ destDir: APP, typeValue: 'r' }]))

    fake.emit('extract_progress', [8, 8])
    fake.emit('extract_finish', 'v2.0.0')
    expect(state.progress.value).toBe(100)
    command.resolve()
    await vi.waitFor(() => expect(fake.callsOf('update_in_gameopts').map((a) => a.key)).toEqual(['lang', 'scale', 'hdMode']))
    expect([...busy(state), state.isDone.value]).toEqual([false, false, true])
    expect(fake.callsOf('download_and_extract')).toHaveLength(1)
  })

  it('ends a joined attempt that failed as any attempt, and joins the next run it hears', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const command = pendingDownload()
    const { state } = await following()
    fake.emit('download_progress', 10)
    await vi.waitFor(() => expect(fake.callsOf('download_and_extract')).toHaveLength(1))
    command.reject('Stream read error: connection reset')
    await vi.waitFor(() => expect(fake.callsOf('update_in_gameopts')).toHaveLength(3))
    expect(error).toHaveBeenCalledWith('Error downloading:', 'Stream read error: connection reset')
    expect([...busy(state), state.isDone.value]).toEqual([false, false, true])

    fake.emit('download_progress', 1)
    expect(busy(state)).toEqual([true, false])
    await vi.waitFor(() => expect(fake.callsOf('download_and_extract')).toHaveLength(2))
  })

  it('does not join a run whose last entry is written, but takes its end as the end of an attempt', async () => {
    const { state } = await following()
    // After an earlier attempt, so that the end shows as isDone turning true once more.
    await state.downloadAndExtract()
    fake.calls = []
    const changes: boolean[] = []
    watch(state.isDone, (done) => changes.push(done))
    fake.emit('extract_progress', [8, 8])
    expect(busy(state)).toEqual([false, false])

    fake.emit('extract_finish', 'v2.0.0')
    await vi.waitFor(() => expect(fake.callsOf('update_in_gameopts')).toHaveLength(3))
    expect(changes).toEqual([false, true])
    expect(fake.callsOf('download_and_extract')).toEqual([])
  })

  it('leaves the attempts started here to their own subscriptions, and hears nothing once stopped', async () => {
    const { state, stop } = await following()
    const command = pendingDownload()
    const attempt = state.downloadAndExtract()
    await vi.waitFor(() => expect(fake.callsOf('download_and_extract')).toHaveLength(1))
    fake.emit('extract_progress', [1, 8])
    fake.emit('extract_finish', 'v2.0.0')
    expect(state.progress.value).toBe(13)
    command.resolve()
    await attempt

    await stop()
    expect(fake.listeners.size).toBe(0)
    fake.emit('download_progress', 50)
    await flushPromises()
    expect([...busy(state), state.progress.value]).toEqual([false, false, 13])
    expect(fake.callsOf('download_and_extract')).toHaveLength(1)
  })
})

describe('starting the game', () => {
  it('invokes launch_game every time and logs a failure', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const { startGame } = useDownload()
    await startGame('r')
    fake.fail('launch_game', 'Failed to launch game: not found')
    await startGame('r')
    expect(fake.callsOf('launch_game')).toEqual([{ destDir: APP, typeValue: 'r' }, { destDir: APP, typeValue: 'r' }])
    expect(error).toHaveBeenCalledWith('Error launching the game:', 'Failed to launch game: not found')
  })
})
