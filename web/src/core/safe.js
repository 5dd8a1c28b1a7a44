// A read from the facade or the page that may not be there yet (the terminal
// still starting, a market gone) or may throw: `dflt` in its place.
export const safe = (fn, dflt) => {
  try {
    const v = fn();
    return v === undefined ? dflt : v;
  } catch {
    return dflt;
  }
};
