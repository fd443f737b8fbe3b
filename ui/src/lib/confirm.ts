import { useStore, type ConfirmRequest } from './store';

/** Opens the shared confirm dialog; returns at once. */
export function confirmAlert(request: ConfirmRequest) {
  useStore.getState().showConfirm(request);
}
