import { onUnmounted, ref } from 'vue'
import { invoke, listen, type UnlistenFn } from '@/native'
import { resolveAppDataDir } from '@/appData'

/**
 * The game folder's presence, as the native watcher reports it with "game-folder-status" while the calling
 * component is mounted. `start` (from the component's mount steps) starts the watcher without waiting for it
 * and subscribes to its reports; each report sets `folderPresent` and then calls `onReport`. Once the
 * component is unmounted nothing more is started, a subscription still being made is ended as soon as it is
 * in place, and reports that still come are ignored.
 * @example const { folderPresent, start } = useFolderWatcher('r', () => void checkInstalledVersion())
 */
export function useFolderWatcher(releaseType: string, onReport: () => void) {
  const folderPresent = ref(true)
  let unmounted = false
  let subscription: Promise<UnlistenFn> | null = null

  /** Resolves once the subscription is asked for, or without one when the component is gone meanwhile. */
  async function start(): Promise<void> {
    try {
      const basePath = await resolveAppDataDir()
      if (unmounted) return
      invoke('watch_game_folder', { basePath, releaseType }).catch(() => undefined)
    } catch {
      // The watcher is a convenience: without it the page still reads the folder at each re-read.
    }
    if (unmounted) return

    subscription = listen('game-folder-status', (event) => {
      if (unmounted) return
      folderPresent.value = event.payload === true
      onReport()
    })
    subscription.catch((error: unknown) => console.error(error))
  }

  onUnmounted(() => {
    unmounted = true
    subscription?.then((unlisten) => unlisten()).catch(() => undefined)
    subscription = null
  })

  return { folderPresent, start }
}
