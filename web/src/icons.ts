import { defineComponent, h, type PropType } from 'vue'
import { faDiscord, faInstagram, faTiktok, faXTwitter } from '@fortawesome/free-brands-svg-icons'
import {
  faCircle,
  faCodeCompare,
  faDownload,
  faExclamation,
  faFolder,
  faGear,
  faPlay,
  faRotate,
  faStar,
  faTrash,
  faUserAstronaut,
  type IconDefinition,
} from '@fortawesome/free-solid-svg-icons'

export const registeredIcons = [
  faDiscord,
  faXTwitter,
  faInstagram,
  faGear, // its definition carries the alias "cog", which the side bar uses
  faUserAstronaut,
  faDownload,
  faStar,
  faCircle,
  faPlay,
  faRotate,
  faExclamation,
  faTrash,
  faCodeCompare,
  faFolder,
  faTiktok,
]

// The icon set's library, reduced to what the interface asks of it: a definition by style prefix and name or
// second name. The set's own script library built lookup tables for every family and style it knows when the
// script was evaluated, which cost the start a sizeable share of its time; the drawing and its style sheet
// (imported by main.ts) stay the set's own.
const library = new Map<string, IconDefinition>()
const libraryKey = (prefix: string, name: string) => `${prefix} ${name}`

export function registerIcons(): void {
  for (const definition of registeredIcons) {
    library.set(libraryKey(definition.prefix, definition.iconName), definition)
    for (const alias of definition.icon[2]) {
      if (typeof alias === 'string') library.set(libraryKey(definition.prefix, alias), definition)
    }
  }
}

/** The registered definition of `[prefix, name]`, looked up by its name or a second name. */
export function findIcon(prefix: string, name: string): IconDefinition | undefined {
  return library.get(libraryKey(prefix, name))
}

/**
 * The icon component, drawn as the icon set draws an inline icon: an `svg` of class `svg-inline--fa` and
 * `fa-NAME` (the name asked for), with the set's data attributes and the definition's one path. A name that is
 * not registered draws nothing.
 */
export const IconComponent = defineComponent({
  name: 'FontAwesomeIcon',
  props: {
    icon: { type: Array as PropType<string[]>, required: true },
    spin: { type: Boolean, default: false },
  },
  setup(props) {
    return () => {
      const [prefix = 'fas', name = ''] = props.icon
      const definition = findIcon(prefix, name)
      if (!definition) {
        if (import.meta.env.DEV) console.error('Could not find one or more icon(s)', { prefix, iconName: name }, {})
        return null
      }
      const [width, height, , , path] = definition.icon
      return h(
        'svg',
        {
          class: ['svg-inline--fa', `fa-${name}`, { 'fa-spin': props.spin }],
          'data-prefix': prefix,
          'data-icon': name,
          role: 'img',
          viewBox: `0 0 ${width} ${height}`,
          'aria-hidden': 'true',
        },
        [h('path', { class: '', fill: 'currentColor', d: Array.isArray(path) ? path.join(' ') : path })],
      )
    }
  },
})
