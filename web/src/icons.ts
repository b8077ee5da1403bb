import { config, library } from '@fortawesome/fontawesome-svg-core'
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

// The icon rules ship in the style sheet; no style element is added at run time.
config.autoAddCss = false

export function registerIcons(): void {
  library.add(...registeredIcons)
}
