// The storage of the store's persisted keys. The persist middleware hands it the persisted keys at every change of
// the store, many times a second while an instrument streams, though those keys change seldom: what equals the
// last value written, key by key, is not written again.
import type { PersistStorage, StorageValue } from 'zustand/middleware';
import { shallow } from 'zustand/vanilla/shallow';

export function changedOnlyStorage<S extends object, R>(inner: PersistStorage<S, R>): PersistStorage<S, R | undefined> {
  let written: { name: string; value: StorageValue<S> } | null = null;
  return {
    getItem: (name) => inner.getItem(name),
    setItem: (name, value) => {
      if (written && written.name === name && written.value.version === value.version && shallow(written.value.state, value.state)) {
        return undefined;
      }
      const result = inner.setItem(name, value);
      // Kept only once written: a write that threw is tried again at the next change.
      written = { name, value };
      return result;
    },
    removeItem: (name) => {
      written = null;
      return inner.removeItem(name);
    },
  };
}
