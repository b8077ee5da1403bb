import { computed, ref } from 'vue'
import { invoke } from '@/native'
import { resolveAppDataDir } from '@/appData'

export function useVersions(releaseType: string) {
  const installedVersion = ref<string | null>(null)
  const latestVersion = ref<string | null>(null)
  const errorMessageVersion = ref(false)

  // Tags are compared as they are: any difference, even of letter case, counts as an update.
  const isUpdateAvailable = computed(() => {
    const installed = installedVersion.value
    const latest = latestVersion.value
    return typeof installed === 'string' && typeof latest === 'string' && installed !== '' && latest !== '' &&
      installed !== latest
  })

  async function checkInstalledVersion(): Promise<void> {
    try {
      const destDir = await resolveAppDataDir()
      installedVersion.value = await invoke('get_installed_version', {
        destDir,
        typeValue: releaseType,
      })
    } catch (error) {
      console.error('Error checking installed version', error)
      installedVersion.value = null
    }
  }

  async function fetchLatestVersion(): Promise<void> {
    try {
      latestVersion.value = await invoke('get_latest_version', { typeValue: releaseType })
      errorMessageVersion.value = false
    } catch {
      errorMessageVersion.value = true
      latestVersion.value = null
    }
  }

  return { installedVersion, latestVersion, isUpdateAvailable, checkInstalledVersion, fetchLatestVersion, errorMessageVersion }
}
