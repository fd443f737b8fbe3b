import { useCallback } from 'react';
import { useNavigate } from 'react-router';

/** The position of the current entry in this page's navigation stack (the browser router records it). */
function historyIndex(): number {
  const state = window.history.state as { idx?: unknown } | null;
  return typeof state?.idx === 'number' ? state.idx : 0;
}

/** Goes back one step when there is one; otherwise replaces the current screen with `fallback`. */
export function useGoBack(fallback: string): () => void {
  const navigate = useNavigate();
  return useCallback(() => {
    if (historyIndex() > 0) void navigate(-1);
    else void navigate(fallback, { replace: true });
  }, [navigate, fallback]);
}
