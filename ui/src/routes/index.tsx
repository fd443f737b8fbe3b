import { ConnectScreen } from '@/screens/connect';

export default function ConnectRoute() {
  return <ConnectScreen />;
}
