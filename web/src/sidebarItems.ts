export type IconPrefix = 'fas' | 'fab'

export interface SidebarItemConfig {
  icon: string
  /** Absent means the solid style. */
  iconPrefix?: IconPrefix
  /** A message key. */
  tooltip: string
  /** A page path for "default" items, an outside address for "redirect" items. */
  route: string
  itemType: 'default' | 'redirect' | 'action'
}

export interface SidebarGroup {
  id: string
  items: SidebarItemConfig[]
}

export const sidebarGroups: SidebarGroup[] = [
  {
    id: 'app',
    items: [
      { icon: 'user-astronaut', iconPrefix: 'fas', tooltip: 'game', route: '/', itemType: 'default' },
      { icon: 'cog', iconPrefix: 'fas', tooltip: 'settings', route: '/settings', itemType: 'default' },
    ],
  },
  {
    id: 'social',
    items: [
      { icon: 'discord', iconPrefix: 'fab', tooltip: 'discord', route: 'https://discord.gg/vantorlix', itemType: 'redirect' },
      { icon: 'instagram', iconPrefix: 'fab', tooltip: 'instagram', route: 'https://www.instagram.com/vantorlixgame', itemType: 'redirect' },
      { icon: 'x-twitter', iconPrefix: 'fab', tooltip: 'twitter', route: 'https://x.com/vantorlixgame', itemType: 'redirect' },
      { icon: 'tiktok', iconPrefix: 'fab', tooltip: 'tiktok', route: 'https://www.tiktok.com/@vantorlixgame', itemType: 'redirect' },
    ],
  },
]

/** The navigation key of an item: its group's id and its index in the group. */
export function itemKey(groupId: string, index: number): string {
  return `${groupId}-${index}`
}
