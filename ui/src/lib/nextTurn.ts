/** Resolves on a later turn of the event loop, so that what follows runs as a task of its own. */
export const nextTurn = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));
