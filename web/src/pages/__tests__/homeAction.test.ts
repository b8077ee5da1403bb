import { describe, expect, it } from 'vitest'
import { footerVersionText, homeAction, progressLabelKey, type HomeAction } from '../homeAction'

const shown: Record<string, HomeAction> = {
  notice: { kind: 'notice', label: 'connect_to_internet_to_download' },
  run: { kind: 'button', label: 'play', icon: 'play', color: '#6b9bd2', run: 'startGame' },
  download: { kind: 'button', label: 'download', icon: 'download', color: 'grey', run: 'downloadAndExtract' },
  update: { kind: 'button', label: 'update', icon: 'download', color: '#ff954d', run: 'downloadAndExtract' },
  none: { kind: 'none' },
}

describe('the action area', () => {
  // online, installed, folder present, busy, update available, lookup failed -> what is shown
  it.each([
    [false, false, true, false, false, false, 'notice'],
    [false, false, true, true, false, false, 'notice'], // the notice stays up during a download
    [false, false, false, false, false, true, 'notice'],
    [false, true, true, false, false, false, 'run'],
    [false, true, true, false, true, false, 'run'], // an update cannot be fetched offline
    [false, true, true, true, false, false, 'none'],
    [false, true, false, false, false, false, 'none'],
    [true, false, true, false, false, false, 'download'],
    [true, false, true, true, false, false, 'none'],
    [true, false, true, false, false, true, 'none'], // the version error line stands alone
    [true, true, false, false, false, false, 'download'],
    [true, true, false, false, true, false, 'download'], // a missing folder outranks the update
    [true, true, false, false, false, true, 'none'],
    [true, true, true, false, true, false, 'update'],
    [true, true, true, true, true, false, 'none'],
    [true, true, true, false, false, false, 'run'],
    [true, true, true, false, false, true, 'run'], // installed: a failed lookup only means no known update
    [true, true, true, true, false, false, 'none'],
  ])('online %s, installed %s, folder %s, busy %s, update %s, lookup failed %s: %s',
    (online, installed, folderPresent, busy, updateAvailable, lookupFailed, expected) => {
      expect(homeAction({ online, installed, folderPresent, busy, updateAvailable, lookupFailed })).toEqual(shown[expected])
    })
})

describe('the progress label', () => {
  it.each([
    [true, false, false, 'download_in_progress'],
    [true, false, true, 'update_in_progress'],
    [false, true, false, 'extraction_in_progress'],
    [false, true, true, 'update_extract_in_progress'],
    [true, true, false, 'download_in_progress'],
    [false, false, false, null],
    [false, false, true, null],
  ])('downloading %s, extracting %s, update %s: %s', (isDownloading, isExtracting, isUpdateAvailable, expected) => {
    expect(progressLabelKey({ isDownloading, isExtracting, isUpdateAvailable })).toBe(expected)
  })
})

describe('the footer version text', () => {
  it.each([
    ['2.0.1-rc1', '2.0.1'],
    ['1.4.0', '1.4.0'],
    ['v1-beta-2', 'v1'],
    ['-nightly', ''],
    ['', ''],
    [null, '-'],
  ])('%j shows %j', (installed, expected) => {
    expect(footerVersionText(installed)).toBe(expected)
  })
})
