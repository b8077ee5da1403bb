import { describe, expect, it } from 'vitest'
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { artifactsDir, useLauncher } from './harness'
import { fakeCalls, type FakeBackendOptions } from './fake-backend'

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

describe('the game-folder row', () => {
  // A stock Debian desktop has none of the root stack's named families, so its text falls back to DejaVu
  // Sans, wider than any of them; the row is measured in that font whatever this machine has.
  const debianFallback = '*:not(.minimize-icon):not(.close-icon) { font-family: "DejaVu Sans", sans-serif !important }'

  it.each(['en', 'fr'])('keeps the path box, the folder button and the description on one line each in %s', async (language) => {
    const page = await openSettings({ store: { language }, answers: { 'plugin:fs|exists': true } })
    await page.addStyleTag({ content: debianFallback })
    await page.locator('.folder-slot .button-clear').waitFor({ timeout: 5_000 })
    const rows = await page.evaluate(() => {
      const rect = (el: Element) => el.getBoundingClientRect()
      const lineOf = (el: Element) => parseFloat(getComputedStyle(el).lineHeight) || parseFloat(getComputedStyle(el).fontSize) * 1.17
      const blocks = [...document.querySelectorAll('.settings-general .settings-block')]
      const folder = blocks.at(-1)!
      const path = rect(folder.querySelector('.folder-slot input')!)
      const button = rect(folder.querySelector('.folder-slot .button-clear')!)
      const description = folder.querySelector('.settings-block-description')!
      return {
        sameLine: Math.abs(path.top + path.height / 2 - (button.top + button.height / 2)) < 1 && button.left > path.right,
        pathWidth: path.width,
        descriptionLines: Math.round(rect(description).height / lineOf(description)),
        heights: blocks.map((b) => Math.round(rect(b).height)),
      }
    })
    expect(rows).toMatchObject({ sameLine: true, pathWidth: 200, descriptionLines: 1 })
    // The folder row is no taller than the rows of the two selectors.
    expect(new Set(rows.heights).size, `row heights ${rows.heights.join(', ')}`).toBe(1)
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

describe('the title logo', () => {
  const logoKey = /\/assets\/logo-CBoiajzc\.png$/
  const logoHeight = (550 * 1820) / 5123

  function layout(page: Page) {
    return page.evaluate(() => {
      const rect = (selector: string) => {
        const r = document.querySelector(selector)!.getBoundingClientRect()
        return { x: r.x, y: r.y, width: r.width, height: r.height }
      }
      const logo = document.querySelector<HTMLImageElement>('.logo-img')!
      return { loaded: logo.complete && logo.naturalWidth > 0, logo: rect('.logo-img'), tagline: rect('.animated-text') }
    })
  }

  it('keeps its 550 px box before the picture arrives, so the tagline under it never moves', async () => {
    let release = () => {}
    const held = new Promise<void>((done) => (release = done))
    const page = await launcher.open('/', {}, '.animated-text', async (p) => {
      await p.route(logoKey, async (route) => {
        await held
        await route.continue()
      })
    })
    const before = await layout(page)
    expect(before.loaded).toBe(false)
    expect(before.logo.width).toBe(550)
    expect(before.logo.height).toBeCloseTo(logoHeight, 1)

    release()
    await page.waitForFunction(() => {
      const logo = document.querySelector<HTMLImageElement>('.logo-img')!
      return logo.complete && logo.naturalWidth > 0
    })
    expect(await layout(page)).toEqual({ ...before, loaded: true })
    await page.close()
  })

  it('ships the picture at the size it is drawn, with the pixels of a display of pixel ratio 2', async () => {
    const page = await launcher.open('/', {}, '.logo-img')
    await page.waitForFunction(() => document.querySelector<HTMLImageElement>('.logo-img')!.complete)
    const natural = await page.locator('.logo-img').evaluate((img: HTMLImageElement) => [img.naturalWidth, img.naturalHeight])
    // Not the 5123 x 1820 source, which took seconds to decode and filter without a GPU.
    expect(natural).toEqual([1100, Math.round(logoHeight * 2)])
    await page.close()
  })

  it('shows the logo and its glow in the first frame of a later visit, from the copy fetched once', async () => {
    const page = await launcher.open('/', {}, '.logo-img')
    const fetched: string[] = []
    page.on('request', (request) => {
      if (logoKey.test(new URL(request.url()).pathname)) fetched.push(request.url())
    })
    await page.waitForFunction(() => document.querySelector<HTMLImageElement>('.logo-img')!.complete)

    await page.locator('.icon-wrapper').nth(1).click()
    await page.locator('.settings-general').waitFor({ timeout: 5_000 })
    // What the first frame of Home shows, read just before that frame is painted.
    await page.evaluate(() => {
      const seen = new MutationObserver(() => {
        const logo = document.querySelector<HTMLImageElement>('.logo-img')
        if (!logo) return
        seen.disconnect()
        requestAnimationFrame(() => {
          const glow = document.querySelector<HTMLCanvasElement>('.logo-glow:not(.hover)')!
          const pixels = glow.getContext('2d')!.getImageData(0, 0, glow.width, glow.height).data
          let lit = 0
          for (let i = 3; i < pixels.length; i += 4) if (pixels[i]! > 0) lit++
          ;(window as unknown as { firstFrame: unknown }).firstFrame = { loaded: logo.complete && logo.naturalWidth > 0, glowLit: lit > 0 }
        })
      })
      seen.observe(document.body, { childList: true, subtree: true })
    })
    await page.locator('.icon-wrapper').nth(0).click()
    await page.waitForFunction(() => 'firstFrame' in window, undefined, { timeout: 5_000 })
    expect(await page.evaluate(() => (window as unknown as { firstFrame: unknown }).firstFrame)).toEqual({ loaded: true, glowLit: true })
    expect(fetched).toEqual([])
    await page.close()
  })

  it('fades its glow out inside the glow\'s own box, 50 px around the logo box, stronger under the pointer', async () => {
    const page = await launcher.open('/', {}, '.logo-img')
    await page.waitForFunction(() => document.querySelector<HTMLCanvasElement>('.logo-glow')!.width !== 300)
    const glow = await page.evaluate(() => {
      const logo = document.querySelector('.logo-img')!.getBoundingClientRect()
      const measure = (canvas: HTMLCanvasElement) => {
        const box = canvas.getBoundingClientRect()
        const { width, height } = canvas
        const alpha = canvas.getContext('2d')!.getImageData(0, 0, width, height).data
        const at = (x: number, y: number) => alpha[(y * width + x) * 4 + 3]!
        // The rim of the canvas is where the glow must have faded to nothing; just outside the logo box it
        // must still be lit somewhere (it reaches beyond the box).
        let rim = 0
        for (let x = 0; x < width; x++) rim = Math.max(rim, at(x, 0), at(x, height - 1))
        for (let y = 0; y < height; y++) rim = Math.max(rim, at(0, y), at(width - 1, y))
        const scale = width / box.width
        const outside = (cssX: number, cssY: number) => at(Math.round((cssX - box.x) * scale), Math.round((cssY - box.y) * scale))
        let beyond = 0
        for (let y = logo.top; y < logo.bottom; y += 2) beyond = Math.max(beyond, outside(logo.right + 2, y), outside(logo.left - 2, y))
        for (let x = logo.left; x < logo.right; x += 2) beyond = Math.max(beyond, outside(x, logo.top - 2), outside(x, logo.bottom + 2))
        let total = 0
        for (let i = 3; i < alpha.length; i += 4) total += alpha[i]!
        return {
          margin: Math.min(logo.left - box.left, logo.top - box.top, box.right - logo.right, box.bottom - logo.bottom),
          rim,
          beyond,
          total,
        }
      }
      const [normal, hover] = [...document.querySelectorAll<HTMLCanvasElement>('.logo-glow')]
      return { filter: getComputedStyle(document.querySelector('.logo-img')!).filter, normal: measure(normal!), hover: measure(hover!) }
    })
    // No filter of the engine's own, which would be cut off at the logo box.
    expect(glow.filter).toBe('none')
    for (const g of [glow.normal, glow.hover]) {
      expect(g.margin).toBeCloseTo(50, 0)
      expect(g.rim).toBeLessThanOrEqual(1)
      expect(g.beyond).toBeGreaterThan(0)
    }
    expect(glow.hover.total).toBeGreaterThan(glow.normal.total)

    const shown = () => page.evaluate(() => [...document.querySelectorAll('.logo-glow')].map((c) => getComputedStyle(c).visibility))
    expect(await shown()).toEqual(['visible', 'hidden'])
    await page.locator('.logo-img').hover()
    expect(await shown()).toEqual(['hidden', 'visible'])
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

describe('the side bar from the keyboard', () => {
  const focusedName = (page: Page) =>
    page.evaluate(() => document.activeElement?.getAttribute('title') ?? document.activeElement?.className ?? '')
  const selectedItem = (page: Page) => page.locator('.icon-wrapper.selected').getAttribute('title')

  it('walks from Home to Settings and back with Tab, Enter and Space, each item outlined in violet', async () => {
    const page = await openAt('/')
    const reached: string[] = []
    for (let presses = 0; presses < 4; presses++) {
      await page.keyboard.press('Tab')
      reached.push(await focusedName(page))
    }
    // The title bar's two buttons, then the page items, before anything of the page.
    expect(reached).toEqual(['minimize-btn', 'close-btn', 'Game', 'Settings'])
    await expect.poll(() => focusedLook(page)).toMatchObject({ outline: violet, offset: '-2px', background: focusGround })

    await page.keyboard.press('Enter')
    await page.waitForURL(`${launcher.origin}/settings`, { timeout: 5_000 })
    await page.locator('.settings-general').waitFor({ timeout: 5_000 })
    expect(await selectedItem(page)).toBe('Settings')
    // The selected item keeps its own gradient under the outline.
    await expect.poll(() => focusedLook(page)).toMatchObject({ outline: violet, offset: '-2px', image: 'gradient' })

    await page.keyboard.press('Shift+Tab')
    expect(await focusedName(page)).toBe('Game')
    await page.keyboard.press('Space')
    await page.waitForURL(`${launcher.origin}/`, { timeout: 5_000 })
    await page.locator('.logo-img').waitFor({ timeout: 5_000 })
    expect(await selectedItem(page)).toBe('Game')
    await page.close()
  })

  it('opens a profile link with Enter as a click opens it, and stays where it was', async () => {
    const page = await openAt('/')
    const opened = async () =>
      (await fakeCalls(page)).filter((c) => c.cmd === 'plugin:opener|open_url').map((c) => c.args)
    await tabTo(page, '.icon-wrapper[title="Discord"]')
    await expect.poll(() => focusedLook(page)).toMatchObject({ outline: violet, offset: '-2px', background: focusGround })
    await page.keyboard.press('Enter')
    await expect.poll(opened, { timeout: 5_000 }).toHaveLength(1)

    await page.locator('.icon-wrapper[title="Discord"]').click()
    await expect.poll(opened, { timeout: 5_000 }).toHaveLength(2)
    const [byKey, byClick] = await opened()
    expect(byKey).toEqual(byClick)
    expect(byKey?.url).toMatch(/^https:\/\//)
    expect(page.url()).toBe(`${launcher.origin}/`)
    expect(await selectedItem(page)).toBe('Game')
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
