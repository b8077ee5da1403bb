import { ref } from 'vue'
import { useRouter } from 'vue-router'
import { openUrl } from '@/native'
import type { SidebarItemConfig } from '@/sidebarItems'

export function useSidebarNavigation() {
  const router = useRouter()
  // The interface always starts on the Home page; afterwards the selection follows clicks, not the route.
  const selectedItemKey = ref('app-0')
  const hoveredItemKey = ref<string | null>(null)

  async function handleItemClick(item: SidebarItemConfig, key: string): Promise<void> {
    if (item.itemType === 'redirect' && item.route) {
      await openUrl(item.route)
      return
    }
    if (item.route && key !== selectedItemKey.value) {
      selectedItemKey.value = key
      try {
        await router.push(item.route)
      } catch (error) {
        console.warn('Navigation error:', error)
      }
    }
  }

  function handleItemHover(key: string): void {
    hoveredItemKey.value = key
  }

  function clearHover(): void {
    hoveredItemKey.value = null
  }

  return { selectedItemKey, hoveredItemKey, handleItemClick, handleItemHover, clearHover }
}
