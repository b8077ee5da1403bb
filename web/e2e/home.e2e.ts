import { describe, expect, it } from 'vitest'
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { artifactsDir, useLauncher } from './harness'
import { emitEvent, fakeCalls, setAnswer, type FakeBackendOptions } from './fake-backend'
import { holdCommand, releaseCommand } from './home-backend'

const launcher = useLauncher()

const APP_DATA = '/home/player/.local/share/com.vantorlix-launcher.app'
const wait = { timeout: 10_000 }

async function openHome(options: FakeBackendOptions = {}): Promise<Page> {
  return launcher.open('/', options, '.logo-img')
}

const button = (page: Page) => page.locator('.footer-column .play-button')
const text = (page: Page, selector: string) => page.locator(selector).first().evaluate((e) => e.textContent)
const shot = (page: Page, name: string) => page.screenshot({ path: join(artifactsDir, `home-${name}.png`) })

async function sidebarDisabled(page: Page): Promise<boolean[]> {
  return page.locator('.icon-wrapper').evaluateAll((items) => items.map((i) => i.classList.contains('disabled')))
}

describe('the Home page', () => {
  it('offers "Download" on a first start online, under the logo and the first tagline', async () => {
    const page = await openHome()
    await button(page).waitFor(wait)
    expect(await text(page, '.play-button .label')).toBe('Download')
    expect(await text(page, '.animated-text')).toBe('Humanity needs you. Are you up to the task?')
    expect(await text(page, '.game-version-number')).toBe('-')
    expect(await page.locator('.progress-bar-container').isVisible()).toBe(false)

    // The particle canvas lies over the whole window, beneath the page and the frame, and is sized to it.
    await expect.poll(() => page.locator('canvas.particles-canvas').getAttribute('width'), wait).toBe('900')
    expect(await page.locator('canvas.particles-canvas').boundingBox()).toEqual({ x: 0, y: 0, width: 900, height: 600 })
    expect((await page.locator('.logo-img').boundingBox())?.width).toBe(550)

    const calls = await fakeCalls(page)
    expect(calls.filter((c) => c.cmd === 'watch_game_folder').map((c) => c.args)).toEqual([{ basePath: APP_DATA, releaseType: 'r' }])
    expect(calls.filter((c) => c.cmd === 'plugin:event|listen').map((c) => c.args.event)).toContain('game-folder-status')
    await shot(page, 'first-start')
    await page.close()
  })

  it.each([
    { name: 'download', installed: null, latest: '1.0.0', offer: 'Download', labels: ['Downloading... ', 'Extracting files...'] },
    { name: 'update', installed: '1.0.0', latest: '1.1.0', offer: 'Update', labels: ['Update in progress...', 'Extracting update...'] },
  ])('follows $name progress events to "Run game"', async ({ name, installed, latest, offer, labels }) => {
    const page = await openHome({ answers: { get_installed_version: installed, get_latest_version: latest } })
    await expect.poll(() => text(page, '.play-button .label'), wait).toBe(offer)
    await shot(page, `${name}-offered`)

    await holdCommand(page, 'download_and_extract')
    await button(page).click()
    await page.locator('.progress-bar-container').waitFor({ state: 'visible', ...wait })
    expect(await button(page).count()).toBe(0)
    expect(await page.locator('.animated-text').count()).toBe(0)
    expect(await sidebarDisabled(page)).toEqual([true, true, true, true, true, true])
    await expect.poll(async () => (await fakeCalls(page)).some((c) => c.cmd === 'download_and_extract'), wait).toBe(true)

    await emitEvent(page, 'download_progress', 40)
    await expect.poll(() => text(page, '.percentage'), wait).toBe('40%')
    expect(await text(page, '.label-text')).toBe(labels[0])
    await shot(page, `${name}-downloading`)

    await emitEvent(page, 'extract_progress', [1, 4])
    await expect.poll(() => text(page, '.label-text'), wait).toBe(labels[1])
    expect(await text(page, '.percentage')).toBe('25%')
    await shot(page, `${name}-extracting`)

    await setAnswer(page, 'get_installed_version', latest)
    await emitEvent(page, 'extract_finish', latest)
    await releaseCommand(page, 'download_and_extract', null)
    await expect.poll(() => text(page, '.play-button .label'), wait).toBe('Run game')
    expect(await sidebarDisabled(page)).toEqual([false, false, false, false, false, false])
    expect(await page.locator('.progress-bar-container').isVisible()).toBe(false)
    expect(await page.locator('.animated-text').count()).toBe(1)
    expect(await text(page, '.game-version-number')).toBe(latest)
    await shot(page, `${name}-done`)
    await page.close()
  })

  it('asks to go online, in the warning colour, when offline with nothing installed', async () => {
    const page = await openHome({ answers: { has_internet_access: false } })
    const notice = page.locator('.footer-column > .game-version', { hasText: 'Please connect to the Internet' })
    await notice.waitFor(wait)
    expect(await notice.textContent()).toBe('Please connect to the Internet to download the game.')
    expect(await notice.evaluate((e) => getComputedStyle(e).color)).toBe('rgb(240, 111, 104)')
    expect(await button(page).count()).toBe(0)
    await shot(page, 'offline')
    await page.close()
  })
})
