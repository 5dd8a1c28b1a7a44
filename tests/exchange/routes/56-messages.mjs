// The help service's message catalogue: GET /api/v2/help/messages?lang=&brand=&v=
// answers {texts} with an ETag naming the catalogue's content, or 304 when v
// already names it; POST /api/v2/help/messages/seen takes the codes a page
// reports missing (GET /__ctl/state shows them as messagesSeen).
//
// Knobs under "messages" (POST /__ctl/knobs {"messages": {...}}):
//   texts: {"<lang>": {"<code>": "template", ...}}  the catalogue of a language
//          (languages without one answer an empty catalogue)
//   status: N   every catalogue read answers with that status
import { createHash } from 'node:crypto';

const H = '/api/v2/help';

export default function register(x) {
  const host = 'api.veltra.ee';
  x.route('GET', `${H}/messages`, (req, res, ctx) => {
    const k = ctx.knobs.messages || {};
    if (k.status) return ctx.json(Number(k.status), { error: 'messages.unavailable' });
    const lang = ctx.query.get('lang') || 'en';
    const texts = (k.texts && k.texts[lang]) || {};
    const tag = createHash('sha256').update(JSON.stringify(texts)).digest('hex').slice(0, 16);
    const headers = { ETag: `W/"${tag}"`, 'Cache-Control': 'no-store' };
    if (ctx.query.get('v') === tag) return ctx.send(304, '', headers);
    return ctx.json(200, { lang, texts }, headers);
  }, { host });
  x.route('POST', `${H}/messages/seen`, (req, res, ctx) => {
    let body = null;
    try { body = JSON.parse(ctx.body.toString('utf8')); } catch { body = null; }
    if (!body || !Array.isArray(body.codes)) return ctx.json(400, { error: 'messages.bad_report' });
    (ctx.state.messagesSeen ||= []).push(...body.codes);
    return ctx.json(200, { ok: true });
  }, { host });
}
