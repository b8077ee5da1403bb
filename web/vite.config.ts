import { fileURLToPath, URL } from 'node:url'
import { defineConfig, type Plugin } from 'vite'
import vue from '@vitejs/plugin-vue'
import { compileMessages } from './scripts/messages'
import en from './src/i18n/en'
import fr from './src/i18n/fr'

// The native side embeds dist/ under fixed keys, and the page frame and the script name those keys, so every
// output name is pinned here instead of being content-hashed.
const outputNames: Record<string, string> = {
  'index.css': 'assets/index-CQ293_Xt.css',
  // The logo at the size Home draws it; the full picture (logo.png) is only its source.
  'logo-drawn.png': 'assets/logo-CBoiajzc.png',
}

// The page frame ships with CRLF line ends whatever the checkout's line ends are.
function crlfPageFrame(): Plugin {
  return {
    name: 'crlf-page-frame',
    enforce: 'post',
    transformIndexHtml: {
      order: 'post',
      handler: (html) => html.replace(/\r*\n/g, '\r\n'),
    },
  }
}

// The message tables reach the page compiled (scripts/messages.ts), so the page carries no message compiler.
function precompiledMessages(): Plugin {
  const tables: Record<string, unknown> = { en, fr }
  return {
    name: 'precompiled-messages',
    load(id) {
      const table = /\/src\/i18n\/(en|fr)\.ts$/.exec(id)?.[1]
      return table ? `export default ${JSON.stringify(compileMessages(tables[table], table))}` : null
    },
  }
}

export default defineConfig({
  plugins: [vue(), crlfPageFrame(), precompiledMessages()],
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  define: {
    __VUE_OPTIONS_API__: 'false',
    __VUE_PROD_DEVTOOLS__: 'false',
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
    __VUE_I18N_FULL_INSTALL__: 'true',
    __VUE_I18N_LEGACY_API__: 'false',
    __INTLIFY_PROD_DEVTOOLS__: 'false',
    __INTLIFY_DROP_MESSAGE_COMPILER__: 'true',
  },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    // Images imported by the script stay files (the logo has its own key); images referenced by the style
    // sheet (the flags) are small and travel inside it.
    assetsInlineLimit: (file) => (/\.(png|jpe?g|webp)$/i.test(file) ? false : undefined),
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-8FrGTFxn.js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: (info) => {
          const name = info.names[0] ?? ''
          const fixed = outputNames[name] ?? (name.endsWith('.css') ? outputNames['index.css'] : undefined)
          return fixed ?? 'assets/[name]-[hash][extname]'
        },
      },
    },
  },
})
