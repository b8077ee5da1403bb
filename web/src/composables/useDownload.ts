import { ref } from 'vue'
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

export function useDownload() {
  const isDownloading = ref(false)
  const isExtracting = ref(false)
  const progress = ref(0)
  const isDone = ref(false)
  const installedVersion = ref<string | null>(null)

  function settle(): void {
    isDownloading.value = false
    isExtracting.value = false
    isDone.value = true
  }

  async function subscribe(): Promise<UnlistenFn[]> {
    const made: UnlistenFn[] = []
    try {
      made.push(await listen<number>('download_progress', (e) => {
        progress.value = e.payload
      }))
      made.push(await listen<unknown>('extract_progress', (e) => {
        progress.value = extractPercentage(e.payload)
        if (!isExtracting.value) {
          isExtracting.value = true
          isDownloading.value = false
        }
      }))
      made.push(await listen<string>('extract_finish', (e) => {
        installedVersion.value = e.payload
      }))
      return made
    } catch (error) {
      // Without its subscriptions the attempt cannot report anything: undo what was made and end it, so
      // that the page does not stay busy with the side bar disabled.
      for (const unlisten of made) await unlisten().catch(() => undefined)
      settle()
      throw error
    }
  }

  async function downloadAndExtract(releaseType = 'r'): Promise<void> {
    isDownloading.value = true
    isExtracting.value = false
    isDone.value = false
    progress.value = 0

    const unlisteners = await subscribe()
    try {
      const destDir = await resolveAppDataDir()
      await invoke<null>('download_and_extract', { destDir, typeValue: releaseType })
    } catch (error) {
      console.error('Error downloading:', error)
    }
    // A subscription that cannot be ended must not keep the attempt busy.
    for (const unlisten of unlisteners) await unlisten().catch((error: unknown) => console.error(error))
    settle()

    // The archive may bring its own ".gameopts" (or the first one), so the launcher's choices are written again.
    await invokeUpdateLanguage(await getSetting('language', 'en'))
    await invokeUpdateResolution(await getSetting('resolution', 2), false)
    await invokeUpdateHdMode(await getSetting<unknown>('hdMode', false))
  }

  async function startGame(releaseType: string): Promise<void> {
    try {
      const destDir = await resolveAppDataDir()
      await invoke<null>('launch_game', { destDir, typeValue: releaseType })
    } catch (error) {
      console.error('Error launching the game:', error)
    }
  }

  return { isDownloading, isExtracting, progress, isDone, installedVersion, downloadAndExtract, startGame }
}
