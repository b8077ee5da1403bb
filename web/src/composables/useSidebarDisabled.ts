import { readonly, ref } from 'vue'

const sidebarDisabled = ref(false)

export function setSidebarDisabled(value: boolean): void {
  sidebarDisabled.value = value
}

export function useSidebarDisabled() {
  return readonly(sidebarDisabled)
}
