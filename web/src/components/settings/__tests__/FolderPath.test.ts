import { describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { APP_DATA, fake } from '@/test/fakeNative'
import FolderPath from '@/components/settings/FolderPath.vue'
import { i18n } from '@/settings'
import { IconComponent, registerIcons } from '@/icons'

registerIcons()

async function mountFolderPath(mode = 'release') {
  const wrapper = mount(FolderPath, {
    props: { mode },
    global: { plugins: [i18n], components: { 'font-awesome-icon': IconComponent } },
  })
  await flushPromises()
  return wrapper
}

describe('FolderPath', () => {
  it('shows the abbreviated path and a folder button that opens the full path when the folder exists', async () => {
    fake.handle('plugin:fs|exists', () => true)
    const wrapper = await mountFolderPath()
    const full = `${APP_DATA}/game/release/`
    expect(fake.callsOf('plugin:fs|exists')).toEqual([{ path: full }])
    expect(wrapper.get('.settings-block-label').text()).toBe('Game folder (stable)')
    expect(wrapper.get('.settings-block-description').text()).toBe('Installation folder for the stable version of the game.')

    const box = wrapper.get<HTMLInputElement>('.folder-slot input.input.no-border').element
    expect([box.value, box.disabled, box.type]).toEqual(['.../com.vantorlix-launcher.app/game/release', true, 'text'])
    expect(wrapper.find('.button-clear .icon-blue path').exists()).toBe(true)
    expect(wrapper.text()).not.toContain('Game not installed')

    await wrapper.get('.button-clear').trigger('click')
    await flushPromises()
    expect(fake.callsOf('plugin:shell|open')).toEqual([{ path: full }])

    // Another mode names another folder, looked at afresh.
    await wrapper.setProps({ mode: 'beta' })
    await flushPromises()
    expect(fake.callsOf('plugin:fs|exists').at(-1)).toEqual({ path: `${APP_DATA}/game/beta/` })
    expect(wrapper.get('input').element.value).toBe('.../com.vantorlix-launcher.app/game/beta')
  })

  it.each([
    { case: 'the folder is missing', setUp: () => fake.handle('plugin:fs|exists', () => false), logged: [] },
    { case: 'the existence check fails', setUp: () => fake.fail('plugin:fs|exists', 'forbidden path'), logged: [['forbidden path']] },
    {
      case: 'the data folder is unknown',
      setUp: () => fake.fail('plugin:path|resolve_directory', 'no home'),
      logged: [['no home']],
    },
  ])('says the game is not installed, and offers no button, when $case', async ({ setUp, logged }) => {
    setUp()
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const wrapper = await mountFolderPath()
    const warning = wrapper.get('.settings-block-row > span')
    expect(warning.text()).toBe('Game not installed')
    expect((warning.element as HTMLElement).style.color).toBe('rgb(240, 111, 104)')
    expect(wrapper.find('.folder-slot').exists()).toBe(false)
    expect(wrapper.find('button').exists()).toBe(false)
    expect(errors.mock.calls).toEqual(logged)
  })

  it('logs a failed opening and changes nothing else', async () => {
    fake.handle('plugin:fs|exists', () => true)
    fake.fail('plugin:shell|open', 'no file manager')
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const wrapper = await mountFolderPath()
    await wrapper.get('.button-clear').trigger('click')
    await flushPromises()
    expect(errors.mock.calls).toEqual([['Error opening folder:', 'no file manager']])
    expect(wrapper.find('.folder-slot').exists()).toBe(true)
  })
})
