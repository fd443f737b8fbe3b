import { PendingScreen } from '@/shell';

export default function ReviewScreen() {
  return <PendingScreen titleKey="archive.title" />;
}
