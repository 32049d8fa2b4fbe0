import { createApp } from 'vue'
import './app/theme'
import { installContextMenuGuard } from './browse/photoList'
import DataRootGate from './gate/DataRootGate.vue'
import './styles/main.css'

installContextMenuGuard(document)
createApp(DataRootGate).mount('#app')
