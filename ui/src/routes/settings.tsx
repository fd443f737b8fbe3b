import { PendingScreen } from '@/shell';

export default function SettingsScreen() {
  return <PendingScreen titleKey="settings.title" />;
}
