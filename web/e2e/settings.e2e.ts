import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { useLauncher } from './harness'
import { fakeCalls, fakeStore, type FakeBackendOptions } from './fake-backend'

const appData = '/home/player/.local/share/com.vantorlix-launcher.app'
const launcher = useLauncher()

async function openSettings(options: FakeBackendOptions = {}): Promise<Page> {
  return launcher.open('/settings', options, '.settings-general')
}

async function optionWrites(page: Page, key: string) {
  return (await fakeCalls(page))
    .filter((c) => c.cmd === 'update_in_gameopts' && c.args.key === key)
    .map((c) => [c.args.value, c.args.overwrite])
}

const menuOpen = (page: Page, prefix: string) => page.locator(`body > .${prefix}-menu`).count().then((n) => n === 1)

describe('the drop-downs in the browser', () => {
  it('opens under its toggle, outside the page, and toggles once per Enter or Space press', async () => {
    const page = await openSettings()
    const toggle = page.locator('.resolution-dropdown-toggle')
    // The open menu takes the focus, so the toggle is focused again before each press; a press that also
    // clicked the button would toggle twice and leave the menu as it was.
    const presses: boolean[] = []
    for (const key of ['Enter', 'Enter', 'Space', 'Space']) {
      await toggle.focus()
      await page.keyboard.press(key)
      await page.evaluate(() => new Promise(requestAnimationFrame))
      presses.push(await menuOpen(page, 'resolution-dropdown'))
    }
    expect(presses).toEqual([true, false, true, false])

    await toggle.click()
    const root = (await page.locator('.resolution-dropdown').boundingBox())!
    const menu = (await page.locator('.resolution-dropdown-menu').boundingBox())!
    expect(menu.x).toBeCloseTo(root.x, 1)
    expect(menu.width).toBeCloseTo(root.width, 1)
    // Its own top margin of 0.4 rem stands between the root's bottom edge and the menu.
    expect(menu.y - (root.y + root.height)).toBeCloseTo(6.4, 1)
    // Nothing of the page covers the open menu.
    const centre = { x: menu.x + menu.width / 2, y: menu.y + menu.height - 5 }
    expect(await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest('.resolution-dropdown-menu') !== null, centre)).toBe(true)
    await page.close()
  })

  it('closes on Escape, on a click outside and with the page, choosing nothing', async () => {
    const page = await openSettings()
    await expect.poll(() => optionWrites(page, 'scale'), { timeout: 5_000 }).toHaveLength(2)
    const before = await fakeStore(page)

    await page.locator('.language-dropdown-toggle').click()
    await page.keyboard.press('Escape')
    expect(await menuOpen(page, 'language-dropdown')).toBe(false)

    await page.locator('.resolution-dropdown-toggle').click()
    await page.mouse.click(500, 500)
    expect(await menuOpen(page, 'resolution-dropdown')).toBe(false)

    await page.locator('.resolution-dropdown-toggle').click()
    // The side bar starts with Home selected whatever page is shown, so Settings is selected first.
    await page.locator('.icon-wrapper').nth(1).click()
    await page.locator('.icon-wrapper').nth(0).click()
    await page.locator('.logo-img').waitFor({ timeout: 5_000 })
    expect(await menuOpen(page, 'resolution-dropdown')).toBe(false)

    expect(await fakeStore(page)).toEqual(before)
    expect(await optionWrites(page, 'scale')).toHaveLength(2)
    expect(await optionWrites(page, 'lang')).toHaveLength(1)
    await page.close()
  })

  it('gives the focus back to the toggle on Escape, so that Tab goes on from there', async () => {
    const page = await openSettings()
    const focused = (selector: string) => page.locator(selector).evaluate((el) => el === document.activeElement)
    for (const prefix of ['resolution-dropdown', 'language-dropdown']) {
      await page.locator(`.${prefix}-toggle`).focus()
      await page.keyboard.press('Enter')
      await page.locator(`body > .${prefix}-menu`).waitFor({ timeout: 5_000 })
      // From the list onto its first row, where Escape is pressed.
      await page.keyboard.press('Tab')
      expect(await focused(`body > .${prefix}-menu li >> nth=0`)).toBe(true)
      await page.keyboard.press('Escape')
      expect(await menuOpen(page, prefix)).toBe(false)
      expect(await focused(`.${prefix}-toggle`)).toBe(true)
    }
    // The next control, not the first of the document (the title bar's minimise button).
    await page.keyboard.press('Tab')
    expect(await focused('.resolution-dropdown-toggle')).toBe(true)
    await page.close()
  })

  it('turns every text French at once when French is chosen, and stores it', async () => {
    const page = await openSettings()
    await page.locator('.language-dropdown-toggle').click()
    await page.locator('.language-dropdown-menu li', { hasText: 'French' }).click()

    expect(await menuOpen(page, 'language-dropdown')).toBe(false)
    expect(await page.evaluate(() => document.activeElement === document.body)).toBe(true)
    expect(await page.locator('.language-dropdown-toggle').textContent()).toBe('Français')
    expect(await page.locator('.settings-sidebar li').allTextContents()).toEqual(['Général', 'À propos'])
    expect(await page.locator('.icon-wrapper').first().getAttribute('title')).toBe('Jeu')
    expect(await page.locator('.setting-footer-text').textContent()).toMatch(/^Version du lanceur: /)
    await expect.poll(async () => (await fakeStore(page)).language, { timeout: 5_000 }).toBe('fr')
    await expect.poll(() => optionWrites(page, 'lang'), { timeout: 5_000 }).toEqual([['en', false], ['fr', true]])
    await page.close()
  })

  it('stores and sends 960x540 with overwrite when it is chosen', async () => {
    const page = await openSettings()
    await page.locator('.resolution-dropdown-toggle').click()
    await page.locator('.resolution-dropdown-menu li', { hasText: '960x540' }).click()
    await expect.poll(() => menuOpen(page, 'resolution-dropdown'), { timeout: 5_000 }).toBe(false)
    expect(await page.locator('.resolution-dropdown-toggle').textContent()).toBe('960x540')
    expect((await fakeStore(page)).resolution).toBe(3)
    expect((await optionWrites(page, 'scale')).at(-1)).toEqual(['3', true])
    await page.close()
  })
})

describe('the game folder row', () => {
  it('offers the folder when the game is there, and opens it with the full path', async () => {
    const page = await openSettings({ answers: { 'plugin:fs|exists': true } })
    await page.locator('.folder-slot').waitFor({ timeout: 5_000 })
    expect(await page.locator('.folder-slot input').inputValue()).toBe('.../com.vantorlix-launcher.app/game/release')
    await page.locator('.button-clear').click()
    await expect.poll(async () => (await fakeCalls(page)).filter((c) => c.cmd === 'plugin:shell|open').map((c) => c.args),
      { timeout: 5_000 }).toEqual([{ path: `${appData}/game/release/` }])
    await page.close()
  })

  it('says in the warning colour that the game is not installed when the folder is missing', async () => {
    const page = await openSettings({ answers: { 'plugin:fs|exists': false } })
    const warning = page.getByText('Game not installed')
    await warning.waitFor({ timeout: 5_000 })
    expect(await warning.evaluate((el) => getComputedStyle(el).color)).toBe('rgb(240, 111, 104)')
    expect(await page.locator('.button-clear').count()).toBe(0)
    await page.close()
  })
})
