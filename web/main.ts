import { createApp, h } from 'vue'

const app = createApp({ render: () => h('div', { id: 'boot' }, 'Moravel图册管理') })
app.mount('#app')
