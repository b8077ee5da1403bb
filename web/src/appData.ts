import { appDataDir } from '@/native'

/**
 * The folder every command receives as `destDir` or `basePath`; asked afresh each time so that no caller
 * holds a stale copy.
 */
export function resolveAppDataDir(): Promise<string> {
  return appDataDir()
}
