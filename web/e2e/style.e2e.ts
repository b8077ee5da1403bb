import { describe, expect, it } from 'vitest'
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { artifactsDir, useLauncher } from './harness'
import type { FakeBackendOptions } from './fake-backend'

const launcher = useLauncher()

async function openAt(path: string, options: FakeBackendOptions = {}): Promise<Page> {
  return launcher.open(path, options, '.page-container')
}

async function openSettings(options: FakeBackendOptions = {}): Promise<Page> {
  const page = await openAt('/settings', options)
  await page.locator('.settings-general').waitFor({ timeout: 10_000 })
  // The page fades in; measurements and pictures are of the settled page.
  await page.waitForFunction(() => getComputedStyle(document.querySelector('.page-container')!).opacity === '1')
  return page
}

async function box(page: Page, selector: string) {
  const found = await page.locator(selector).first().boundingBox()
  if (!found) throw new Error(`${selector} has no box`)
  return found
}

async function showSection(page: Page, index: number, selector: string): Promise<void> {
  await page.locator('.settings-sidebar li').nth(index).click()
  await page.locator(selector).waitFor({ timeout: 5_000 })
}

/** Presses Tab until the focused element matches, as a player would reach it. */
async function tabTo(page: Page, selector: string): Promise<void> {
  for (let presses = 0; presses < 30; presses++) {
    await page.keyboard.press('Tab')
    if (await page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector)) return
  }
  throw new Error(`Tab never reached ${selector}`)
}

function focusedLook(page: Page) {
  return page.evaluate(() => {
    const style = getComputedStyle(document.activeElement!)
    return {
      outline: `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor}`,
      offset: style.outlineOffset,
      background: style.backgroundColor,
      image: style.backgroundImage === 'none' ? 'none' : 'gradient',
      border: style.borderTopColor,
    }
  })
}

const violet = 'solid 2px rgb(182, 132, 211)'
const yellow = 'solid 2px rgb(239, 237, 95)'
const focusGround = 'rgb(47, 49, 63)'

describe('the settings page layout', () => {
  it.each([
    { section: 'General', index: 0, selector: '.settings-general' },
    { section: 'About', index: 1, selector: '.about-section' },
  ])('keeps an 830 x 570 page, the 150 px menu column and the badge at the corner in $section', async ({ index, selector }) => {
    const page = await openSettings({ answers: { 'plugin:fs|exists': true } })
    await showSection(page, index, selector)
    expect(await box(page, '.page-container')).toEqual({ x: 70, y: 30, width: 830, height: 570 })
    expect(await box(page, '.settings-sidebar')).toMatchObject({ x: 71, y: 31, width: 150 })
    const scrolls = await page.evaluate(() => {
      const main = document.querySelector('.main-content')!
      const root = document.scrollingElement!
      return {
        window: root.scrollWidth > innerWidth || root.scrollHeight > innerHeight,
        pageArea: main.scrollHeight > main.clientHeight || main.scrollWidth > main.clientWidth,
      }
    })
    expect(scrolls).toEqual({ window: false, pageArea: false })

    await expect.poll(() => page.locator('.setting-footer-number').textContent(), { timeout: 5_000 }).toBe('0.3.1')
    const badge = await box(page, '.version-badge')
    expect(900 - (badge.x + badge.width)).toBeCloseTo(10, 1)
    expect(600 - (badge.y + badge.height)).toBeCloseTo(10, 1)
    await page.close()
  })

  it('draws the page background pattern on the page frame, under the side bar and the title bar', async () => {
    const page = await openSettings()
    const frame = await page.evaluate(() => {
      const style = getComputedStyle(document.querySelector('.game-background')!)
      return { z: style.zIndex, ground: style.backgroundColor, layers: style.backgroundImage.split(/,\s*(?=url|linear)/).length }
    })
    expect(frame).toEqual({ z: '0', ground: 'rgb(23, 21, 56)', layers: 2 })
    const onTop = await page.evaluate(() => [
      document.elementFromPoint(450, 15)?.closest('.navbar-container') !== null,
      document.elementFromPoint(35, 300)?.closest('.sidebar') !== null,
    ])
    expect(onTop).toEqual([true, true])
    await page.close()
  })
})

describe('the flag sheet', () => {
  it('draws the flags of FlagIcon as 4:3 boxes one line high, and styles no other element of its classes', async () => {
    const page = await openSettings({ store: { language: 'fr' } })
    const looks = await page.evaluate(() => {
      const stranger = document.body.appendChild(document.createElement('span'))
      stranger.className = 'fi fi-gb'
      const look = (el: Element) => {
        const style = getComputedStyle(el)
        const rect = el.getBoundingClientRect()
        return { ratio: Math.round((rect.width / rect.height) * 1000) / 1000, svg: style.backgroundImage.startsWith('url("data:image/svg+xml') }
      }
      const flag = document.querySelector('.language-dropdown-toggle .fi')!
      return {
        flag: look(flag),
        height: Math.round((flag.getBoundingClientRect().height / parseFloat(getComputedStyle(flag).fontSize)) * 100) / 100,
        stranger: getComputedStyle(stranger).backgroundImage,
      }
    })
    expect(looks).toEqual({ flag: { ratio: 1.333, svg: true }, height: 1, stranger: 'none' })
    await page.close()
  })
})

describe('the Home page style', () => {
  it('keeps the title bar and the side bar above the particle canvas', async (context) => {
    const page = await openAt('/')
    if ((await page.locator('.particles-canvas').count()) === 0) {
      await page.close()
      context.skip()
    }
    const hits = await page.evaluate(() => {
      const canvas = document.querySelector('.particles-canvas')!
      const z = (selector: string) => Number(getComputedStyle(document.querySelector(selector)!).zIndex)
      return {
        titleBar: document.elementFromPoint(450, 15)?.closest('.navbar-container') !== null,
        sideBar: document.elementFromPoint(35, 300)?.closest('.sidebar') !== null,
        canvasBelow: z('.particles-canvas') < z('.sidebar') && z('.sidebar') < z('.navbar-container'),
        canvasFixed: getComputedStyle(canvas).position,
      }
    })
    expect(hits).toEqual({ titleBar: true, sideBar: true, canvasBelow: true, canvasFixed: 'fixed' })
    await page.close()
  })

  it('fades the tagline in and out on an endless 7 s cycle', async (context) => {
    const page = await openAt('/')
    if ((await page.locator('.animated-text').count()) === 0) {
      await page.close()
      context.skip()
    }
    const animation = await page.evaluate(() => {
      const style = getComputedStyle(document.querySelector('.animated-text')!)
      return { duration: style.animationDuration, count: style.animationIterationCount }
    })
    expect(animation).toEqual({ duration: '7s', count: 'infinite' })
    await page.close()
  })
})

describe('keyboard focus', () => {
  it('outlines a settings menu entry and the folder button in violet, over the focus ground', async () => {
    const page = await openSettings({ answers: { 'plugin:fs|exists': true } })
    await page.locator('.button-clear').waitFor({ timeout: 5_000 })
    await tabTo(page, '.settings-sidebar li:not(.active)')
    await expect.poll(() => focusedLook(page)).toMatchObject({ outline: violet, offset: '-2px', background: focusGround })

    await tabTo(page, '.button-clear')
    expect(await focusedLook(page)).toMatchObject({ outline: violet, offset: '-2px' })
    await page.close()
  })

  it('outlines the resolution toggle and rows in yellow, the language toggle only with its lighter border', async () => {
    const page = await openSettings()
    await tabTo(page, '.language-dropdown-toggle')
    await expect.poll(() => focusedLook(page)).toMatchObject({
      outline: expect.stringMatching(/^none /),
      border: 'rgba(255, 255, 255, 0.7)',
      image: 'gradient',
    })

    await tabTo(page, '.resolution-dropdown-toggle')
    await expect.poll(() => focusedLook(page)).toMatchObject({ outline: yellow, offset: '-2px', image: 'gradient' })

    await page.keyboard.press('Enter')
    await page.locator('.resolution-dropdown-menu').waitFor({ timeout: 5_000 })
    await tabTo(page, '.resolution-dropdown-menu li')
    await expect.poll(() => focusedLook(page)).toMatchObject({ outline: yellow, offset: '-2px', background: focusGround })
    await page.close()
  })
})

describe('pictures of the settings page', () => {
  it.each(['en', 'fr'])('keeps both sections in %s', async (language) => {
    const page = await openSettings({ store: { language }, answers: { 'plugin:fs|exists': true } })
    await page.locator('.folder-slot').waitFor({ timeout: 5_000 })
    await expect.poll(() => page.locator('.setting-footer-number').textContent(), { timeout: 5_000 }).toBe('0.3.1')
    await page.screenshot({ path: join(artifactsDir, `settings-general-${language}.png`) })
    await showSection(page, 1, '.about-section')
    await page.waitForFunction(() => getComputedStyle(document.querySelector('.page-container')!).opacity === '1')
    await page.screenshot({ path: join(artifactsDir, `settings-about-${language}.png`) })
    await page.close()
  })
})
