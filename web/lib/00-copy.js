// VLT_COPY(text): puts text on the clipboard, through the clipboard interface
// or else the copy command; answers whether it worked.
(function () {
  if (window.VLT_COPY) return;
  window.VLT_COPY = async function (text) {
    text = String(text == null ? '' : text);
    try {
      if (window.navigator.clipboard && window.navigator.clipboard.writeText) {
        await window.navigator.clipboard.writeText(text);
        return true;
      }
    } catch {
      /* falls back to the copy command below */
    }
    const doc = window.document;
    const area = doc.createElement('textarea');
    try {
      area.value = text;
      area.setAttribute('readonly', '');
      area.style.cssText = 'position:fixed;top:0;inset-inline-start:0;opacity:0;pointer-events:none';
      doc.body.appendChild(area);
      area.select();
      return doc.execCommand('copy') === true;
    } catch {
      return false;
    } finally {
      area.remove();
    }
  };
})();
