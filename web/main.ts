import { createApp } from 'vue'
import App from './app/App.vue'
import './app/theme'
import { installContextMenuGuard } from './browse/photoList'
import './styles/main.css'

installContextMenuGuard(document)
createApp(App).mount('#app')
