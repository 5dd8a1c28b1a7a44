// Whose stores the order screens read the terminal settings from: the page's
// own unless a test page or another window's entry names others. The
// settings have one record and this is how every screen reaches it.
import { store } from './store.js';

let current = null;
export const useStores = (s) => (current = s || null);
export const stores = () => current || store;
