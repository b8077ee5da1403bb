import { createRouter, createWebHistory, type RouterHistory } from 'vue-router'
import Home from '@/pages/Home.vue'
import SettingsLayout from '@/pages/SettingsLayout.vue'

export const routes = [
  { path: '/', component: Home },
  { path: '/settings', component: SettingsLayout },
]

export function createAppRouter(history: RouterHistory = createWebHistory()) {
  return createRouter({ history, routes })
}
