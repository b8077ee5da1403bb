import { computed, effectScope, onMounted, onUnmounted, watch } from 'vue'
import type { UnlistenFn } from '@/native'
import { useSession } from '@/session'
import { useNetworkStatus } from './useNetworkStatus'
import { useVersions } from './useVersions'
import { useDownload } from './useDownload'
import { useFolderWatcher } from './useFolderWatcher'
import { useRandomMessages } from './useRandomMessages'
import { useInterval } from './useInterval'
import { useSidebarDisabled } from './useSidebarDisabled'
import { footerVersionText, homeAction, progressLabelKey } from '@/pages/homeAction'

/** What Home starts 100 ms after its mount steps and stops when it is left. */
export interface HomeBackground {
  startBackground(): void
  stopBackground(): void
}

/**
 * The Home page's flows, for its set-up: the versions, the folder watcher, the download and the run, the
 * tagline, the side bar's state during an attempt, and the mount steps in their order. Everything that lasts
 * beyond one visit is the session's.
 * @example const home = useHome(createBackground(() => canvas.value, sprite))
 */
export function useHome(background: HomeBackground) {
  const releaseType = 'r'
  const session = useSession()
  const { setSidebarDisabled } = useSidebarDisabled()

  const { isOnline } = useNetworkStatus()
  const { installedVersion, isUpdateAvailable, checkInstalledVersion, fetchLatestVersion, errorMessageVersion } =
    useVersions(releaseType)
  const { folderPresent, start: startFolderWatcher } = useFolderWatcher(releaseType, () => void checkInstalledVersion())
  const { isDownloading, isExtracting, progress, isDone, downloadAndExtract, followRunningDownload, startGame } =
    useDownload()
  const { currentMessage } = useRandomMessages(7000)

  const installed = computed(() => typeof installedVersion.value === 'string' && installedVersion.value !== '')
  const busy = computed(() => isDownloading.value || isExtracting.value)

  watch([isDownloading, isExtracting], ([downloading, extracting]) => setSidebarDisabled(downloading || extracting))
  function attemptEnded(done: boolean): boolean {
    if (!done || isDownloading.value || isExtracting.value) return false
    setSidebarDisabled(false)
    session.downloadFinished = true
    return true
  }
  watch(isDone, attemptEnded)
  useInterval(() => {
    if (isOnline.value && installed.value) void fetchLatestVersion()
  }, 300000)
  watch(isDone, async (done) => {
    if (!done) return
    await checkInstalledVersion()
    if (isOnline.value) await fetchLatestVersion()
  })

  const action = computed(() =>
    homeAction({
      online: isOnline.value,
      installed: installed.value,
      folderPresent: folderPresent.value,
      busy: busy.value,
      updateAvailable: isUpdateAvailable.value,
      lookupFailed: errorMessageVersion.value,
    }),
  )
  const progressLabel = computed(() =>
    progressLabelKey({
      isDownloading: isDownloading.value,
      isExtracting: isExtracting.value,
      isUpdateAvailable: isUpdateAvailable.value,
    }),
  )
  const footerText = computed(() => footerVersionText(installedVersion.value))
  const showVersionError = computed(() => errorMessageVersion.value && !installed.value && isOnline.value)

  function runAction(): void {
    const current = action.value
    if (current.kind !== 'button') return
    if (current.run === 'startGame') {
      void startGame(releaseType)
    } else {
      // The attempt logs its own command failures; what still reaches here (a subscription or the settings
      // store) would otherwise be an unhandled rejection.
      downloadAndExtract(releaseType).catch((error: unknown) => console.error(error))
    }
  }

  let unmounted = false
  let following: Promise<UnlistenFn> | null = null
  let backgroundTimer: ReturnType<typeof setTimeout> | undefined

  onMounted(async () => {
    // A page loaded anew while a download runs (its process replaced) shows that download and ends with it
    // instead of offering one. Subscribed before the steps below, which wait on the back end.
    following = followRunningDownload(releaseType)
    following.catch((error: unknown) => console.error(error))

    // Each check below is for a page left while a step was awaited: a lookup, a watcher or a subscription
    // started then would outlive it.
    await checkInstalledVersion()
    if (unmounted) return
    if (isOnline.value && !session.downloadFinished) {
      console.log('Checking for updates...')
      await fetchLatestVersion()
      if (unmounted) return
    }

    await startFolderWatcher()
    if (unmounted) return

    backgroundTimer = setTimeout(() => background.startBackground(), 100)
  })

  onUnmounted(() => {
    unmounted = true
    // The side bar blocks leaving during an attempt, but a back navigation of the web view does not ask it.
    // The attempt runs on; its end must still give the side bar back, or it would stay disabled for good.
    if (isDownloading.value || isExtracting.value) {
      const scope = effectScope(true)
      scope.run(() =>
        watch(isDone, (done) => {
          if (attemptEnded(done)) scope.stop()
        }),
      )
    }
    // A subscription still being made is ended as soon as it is in place.
    following?.then((stop) => stop()).catch(() => undefined)
    following = null
    if (backgroundTimer !== undefined) clearTimeout(backgroundTimer)
    background.stopBackground()
  })

  return {
    /** The key shown under the logo. */
    currentMessage,
    busy,
    progress,
    /** The message key of the progress bar's label, null when no attempt runs. */
    progressLabel,
    footerText,
    showVersionError,
    action,
    runAction,
  }
}
