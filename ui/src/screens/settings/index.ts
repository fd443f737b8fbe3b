export { SettingsScreen } from './SettingsScreen';
export { editedLimit, limitText } from './limitInput';
export { hasPendingChanges } from './pending';
export { updateStatusText } from './updateStatus';
export { SECTIONS } from './sections';
