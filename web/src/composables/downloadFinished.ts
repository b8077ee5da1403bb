// Whether a download attempt has ended since the interface was loaded; only a reload clears it.
let downloadFinished = false

export function hasDownloadFinished(): boolean {
  return downloadFinished
}

export function setDownloadFinished(value: boolean): void {
  downloadFinished = value
}
