import { describe, expect, it, vi } from 'vitest'
import { fake } from '@/test/fakeNative'
import { useVersions } from '@/composables/useVersions'

describe('version state', () => {
  it.each<[string, string | null, string | null, boolean]>([
    ['an older installed tag', '1.2.0', '1.3.0', true],
    ['the same tag', '1.3.0', '1.3.0', false],
    ['tags differing in letter case only', 'v1.0.0-rc', 'v1.0.0-RC', true],
    ['an installed version that is the empty text', '', '1.3.0', false],
    ['nothing installed', null, '1.3.0', false],
    ['a failed latest lookup', '1.2.0', null, false],
  ])('with %s, an update is available: %s', async (_case, installed, latest, expected) => {
    fake.handle('get_installed_version', () => installed)
    if (latest === null) fake.fail('get_latest_version', 'Request error: timed out')
    else fake.handle('get_latest_version', () => latest)
    const versions = useVersions('r')
    await versions.checkInstalledVersion()
    await versions.fetchLatestVersion()
    expect(versions.isUpdateAvailable.value).toBe(expected)
  })

  it('sends the release type and the data folder', async () => {
    const versions = useVersions('r')
    await versions.checkInstalledVersion()
    await versions.fetchLatestVersion()
    expect(fake.callsOf('get_installed_version')).toEqual([
      { destDir: '/home/player/.local/share/com.vantorlix-launcher.app', typeValue: 'r' },
    ])
    expect(fake.callsOf('get_latest_version')).toEqual([{ typeValue: 'r' }])
  })

  it('marks a failed latest lookup, silently, and clears the mark on the next success', async () => {
    const error = vi.spyOn(console, 'error')
    const log = vi.spyOn(console, 'log')
    const versions = useVersions('r')
    fake.fail('get_latest_version', 'JSON parse error: expected value')
    await versions.fetchLatestVersion()
    expect([versions.errorMessageVersion.value, versions.latestVersion.value]).toEqual([true, null])
    fake.handle('get_latest_version', () => '1.3.0')
    await versions.fetchLatestVersion()
    expect([versions.errorMessageVersion.value, versions.latestVersion.value]).toEqual([false, '1.3.0'])
    expect(error).not.toHaveBeenCalled()
    expect(log).not.toHaveBeenCalled()
  })

  it('logs a failed installed lookup and clears the value; a null answer logs nothing', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const versions = useVersions('r')
    fake.handle('get_installed_version', () => '1.0.0')
    await versions.checkInstalledVersion()
    fake.fail('get_installed_version', 'Unable to read installed version')
    await versions.checkInstalledVersion()
    expect(versions.installedVersion.value).toBeNull()
    expect(error).toHaveBeenCalledWith('Error checking installed version', 'Unable to read installed version')

    error.mockClear()
    fake.handle('get_installed_version', () => null)
    await versions.checkInstalledVersion()
    expect(versions.installedVersion.value).toBeNull()
    expect(error).not.toHaveBeenCalled()
  })
})
