// The Home page's derived values, kept apart from the component so that each decision is one plain function.

/** What the Home page knows when it picks its one action. */
export interface HomeActionInputs {
  online: boolean
  /** The installed version is a non-empty text. */
  installed: boolean
  /** The last folder report said the game folder exists. */
  folderPresent: boolean
  /** A download or an unpacking runs. */
  busy: boolean
  updateAvailable: boolean
  /** The last lookup of the latest release failed. */
  lookupFailed: boolean
}

export type HomeOperation = 'startGame' | 'downloadAndExtract'

export type HomeAction =
  | { kind: 'notice'; label: 'connect_to_internet_to_download' }
  | { kind: 'button'; label: 'play' | 'download' | 'update'; icon: 'play' | 'download'; color: string; run: HomeOperation }
  | { kind: 'none' }

const runButton: HomeAction = { kind: 'button', label: 'play', icon: 'play', color: '#6b9bd2', run: 'startGame' }
const downloadButton: HomeAction = {
  kind: 'button',
  label: 'download',
  icon: 'download',
  color: 'grey',
  run: 'downloadAndExtract',
}
const updateButton: HomeAction = {
  kind: 'button',
  label: 'update',
  icon: 'download',
  color: '#ff954d',
  run: 'downloadAndExtract',
}

/**
 * The one action that fits the situation; the first matching case wins. The offline notice ignores `busy`,
 * so it stays up during a download started before the connection dropped.
 */
export function homeAction(s: HomeActionInputs): HomeAction {
  if (!s.online && !s.installed) return { kind: 'notice', label: 'connect_to_internet_to_download' }
  if (!s.online && s.installed && s.folderPresent && !s.busy) return runButton
  if (s.online && (!s.installed || !s.folderPresent) && !s.busy && !s.lookupFailed) return downloadButton
  if (s.online && s.installed && s.updateAvailable && !s.busy) return updateButton
  if (s.online && s.installed && s.folderPresent && !s.updateAvailable && !s.busy) return runButton
  return { kind: 'none' }
}

export type ProgressLabelKey =
  | 'download_in_progress'
  | 'update_in_progress'
  | 'extraction_in_progress'
  | 'update_extract_in_progress'

/** The message key under the progress bar, or null when no attempt runs. */
export function progressLabelKey(state: {
  isDownloading: boolean
  isExtracting: boolean
  isUpdateAvailable: boolean
}): ProgressLabelKey | null {
  if (state.isDownloading) return state.isUpdateAvailable ? 'update_in_progress' : 'download_in_progress'
  if (state.isExtracting) return state.isUpdateAvailable ? 'update_extract_in_progress' : 'extraction_in_progress'
  return null
}

/** The installed tag as the footer shows it: without any pre-release suffix, "-" when nothing is installed. */
export function footerVersionText(installedVersion: string | null): string {
  if (typeof installedVersion !== 'string') return '-'
  return installedVersion.split('-')[0] ?? ''
}
