import { getVersion } from '@/native'

/** The launcher's own version, as the application configuration holds it. */
export function getLauncherVersion(): Promise<string> {
  return getVersion()
}
