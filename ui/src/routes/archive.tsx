import { ArchiveScreen } from '@/screens/archive';

export default function ArchiveRoute() {
  return <ArchiveScreen />;
}
