import { nextTick, ref } from 'vue'
import { invoke, listen, type UnlistenFn } from '@/native'
import { resolveAppDataDir } from '@/appData'
import { getSetting, invokeUpdateHdMode, invokeUpdateLanguage, invokeUpdateResolution } from '@/settings'

/** Percentage of unpacked entries, halves rounded up; an empty archive counts as 0. */
export function extractPercentage(payload: unknown): number {
  if (!Array.isArray(payload)) return 0
  const [done, count] = payload as unknown[]
  if (typeof done !== 'number' || typeof count !== 'number' || !(count > 0)) return 0
  return Math.round((done / count) * 100)
}

// After the last entry's report the run only records its version, which takes less time than a call needs to
// reach it: a call sent then would find it ended and download anew.
function isLastEntry(payload: unknown): boolean {
  if (!Array.isArray(payload)) return false
  const [done, count] = payload as unknown[]
  return typeof done === 'number' && done === count
}

type Subscribe = () => Promise<UnlistenFn>

/** Subscribes in the order given, each in place before the next; on a refusal ends those made and rethrows. */
async function listenInOrder(subscriptions: Subscribe[]): Promise<UnlistenFn[]> {
  const made: UnlistenFn[] = []
  try {
    for (const subscribe of subscriptions) made.push(await subscribe())
    return made
  } catch (error) {
    for (const unlisten of made) await unlisten().catch(() => undefined)
    throw error
  }
}

// A subscription that cannot be ended must not keep an attempt busy.
async function unlistenAll(unlisteners: UnlistenFn[]): Promise<void> {
  for (const unlisten of unlisteners) await unlisten().catch((error: unknown) => console.error(error))
}

export function useDownload() {
  const isDownloading = ref(false)
  const isExtracting = ref(false)
  const progress = ref(0)
  const isDone = ref(false)
  // The attempt under way: none, one started here, or one that joined a download this state did not start.
  let attempt: 'none' | 'own' | 'joined' = 'none'

  function settle(): void {
    attempt = 'none'
    isDownloading.value = false
    isExtracting.value = false
    isDone.value = true
  }

  function onDownloadProgress(percentage: number): void {
    progress.value = percentage
  }
  function onExtractProgress(payload: unknown): void {
    progress.value = extractPercentage(payload)
    if (!isExtracting.value) {
      isExtracting.value = true
      isDownloading.value = false
    }
  }

  async function subscribe(): Promise<UnlistenFn[]> {
    try {
      return await listenInOrder([
        () => listen('download_progress', (e) => onDownloadProgress(e.payload)),
        () => listen('extract_progress', (e) => onExtractProgress(e.payload)),
        // The run's last event. Nothing is taken from it: the installed version is read back from the game
        // folder once the attempt has ended.
        () => listen('extract_finish', () => undefined),
      ])
    } catch (error) {
      // Without its subscriptions the attempt cannot report anything: end it, so that the page does not stay
      // busy with the side bar disabled.
      settle()
      throw error
    }
  }

  // The archive may bring its own ".gameopts" (or the first one), so the launcher's choices are written again.
  async function reapplyOptions(): Promise<void> {
    await invokeUpdateLanguage(await getSetting('language', 'en'), false)
    await invokeUpdateResolution(await getSetting('resolution', 2), false)
    await invokeUpdateHdMode(await getSetting<unknown>('hdMode', false))
  }

  // Sends the command and, once it has settled whichever way, ends the attempt.
  async function runToEnd(releaseType: string, unlisteners: UnlistenFn[]): Promise<void> {
    try {
      const destDir = await resolveAppDataDir()
      await invoke('download_and_extract', { destDir, typeValue: releaseType })
    } catch (error) {
      console.error('Error downloading:', error)
    }
    await unlistenAll(unlisteners)
    settle()
    await reapplyOptions()
  }

  async function downloadAndExtract(releaseType = 'r'): Promise<void> {
    attempt = 'own'
    isDownloading.value = true
    isExtracting.value = false
    isDone.value = false
    progress.value = 0

    const unlisteners = await subscribe()
    await runToEnd(releaseType, unlisteners)
  }

  // A second download_and_extract for the same folder awaits the running download instead of starting one,
  // so the joined attempt ends with it, failed or not. The follower's subscriptions report its progress.
  function join(releaseType: string): void {
    attempt = 'joined'
    isDownloading.value = true
    isExtracting.value = false
    isDone.value = false
    runToEnd(releaseType, []).catch((error: unknown) => console.error(error))
  }

  // A run whose last step alone was heard: it has ended, so it is not joined, but its end is this state's.
  async function endUnseen(): Promise<void> {
    attempt = 'joined'
    isDone.value = false
    // Lets the watchers see isDone false before it turns true again.
    await nextTick()
    if (attempt !== 'joined') return
    settle()
    await reapplyOptions()
  }

  /**
   * Follows a download that runs without an attempt of this state, as when the page is loaded anew during one:
   * its events reach every listener, and the first one heard while idle turns into an attempt that joins it and
   * ends as any attempt does. Nothing is invoked before such an event, so no download is started. Resolves
   * with the end of the following once its four subscriptions are in place.
   * @example const stop = await followRunningDownload('r'); await stop()
   */
  async function followRunningDownload(releaseType = 'r'): Promise<UnlistenFn> {
    const heard = (apply: () => void, ending = false) => {
      if (attempt === 'own') return // its own subscriptions report it
      if (attempt === 'none') {
        if (ending) return
        join(releaseType)
      }
      apply()
    }
    const unlisteners = await listenInOrder([
      () => listen('download_progress', (e) => heard(() => onDownloadProgress(e.payload))),
      // The download part has ended; the first entry's report will mark the unpacking.
      () => listen('phase_change', () => heard(() => onDownloadProgress(100))),
      () => listen('extract_progress', (e) => heard(() => onExtractProgress(e.payload), isLastEntry(e.payload))),
      () =>
        listen('extract_finish', () => {
          if (attempt === 'none') endUnseen().catch((error: unknown) => console.error(error))
        }),
    ])
    return () => unlistenAll(unlisteners)
  }

  async function startGame(releaseType: string): Promise<void> {
    try {
      const destDir = await resolveAppDataDir()
      await invoke('launch_game', { destDir, typeValue: releaseType })
    } catch (error) {
      console.error('Error launching the game:', error)
    }
  }

  return {
    isDownloading,
    isExtracting,
    progress,
    isDone,
    downloadAndExtract,
    followRunningDownload,
    startGame,
  }
}
