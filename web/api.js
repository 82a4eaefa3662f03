// The JSON API of the server, with the session's token. The token comes in the address's
// fragment (never sent to a server, so never in a log) and is kept for this tab only.
const token = (() => {
  const match = /(?:^#|&)token=([0-9a-f]+)/.exec(location.hash);
  if (match) {
    sessionStorage.setItem('reelmark-token', match[1]);
    history.replaceState(null, '', location.pathname);
    return match[1];
  }
  return sessionStorage.getItem('reelmark-token') || '';
})();

export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

export async function request(method, path, body, raw = false) {
  const init = { method, headers: { Authorization: `Bearer ${token}` } };
  if (body !== undefined) {
    init.body = raw ? body : JSON.stringify(body);
    init.headers['Content-Type'] = raw ? 'application/octet-stream' : 'application/json';
  }
  const response = await fetch(path, init);
  const type = response.headers.get('Content-Type') || '';
  if (!type.startsWith('application/json')) {
    if (!response.ok) throw new ApiError(response.status, response.statusText);
    return response.blob();
  }
  const answer = await response.json();
  if (!response.ok && response.status !== 202) {
    const error = new ApiError(response.status, (answer && answer.error) || response.statusText);
    error.answer = answer;
    throw error;
  }
  return answer;
}

// A value as the API gives it: a string, or {escaped: text} for bytes that are not UTF-8.
export function valueText(value) {
  if (value === undefined || value === null) return '';
  if (typeof value === 'object') return value.escaped;
  return value;
}

// The text a cell shows: control characters as \xHH, as the reports write them for a terminal,
// so that a value can neither move the text around nor hide part of itself.
export function shown(value) {
  const text = valueText(value);
  // eslint-disable-next-line no-control-regex
  return text.replace(/[\u0000-\u0008\u000a-\u001f\u007f\u0080-\u009f]/g, (c) =>
    '\\x' + c.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0'));
}
