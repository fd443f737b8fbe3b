import { PendingScreen } from '@/shell';

export default function NavigateScreen() {
  return <PendingScreen titleKey="campaigns.navigate.title" />;
}
