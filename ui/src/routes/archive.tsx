import { PendingScreen } from '@/shell';

export default function ArchiveScreen() {
  return <PendingScreen titleKey="archive.title" />;
}
