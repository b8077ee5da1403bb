import { readonly } from 'vue'
import { useSession } from '@/session'

/** The session's side-bar-disabled flag, to read, and the one way to set it. */
export function useSidebarDisabled() {
  const { sidebarDisabled } = useSession()
  return {
    sidebarDisabled: readonly(sidebarDisabled),
    setSidebarDisabled(value: boolean): void {
      sidebarDisabled.value = value
    },
  }
}
