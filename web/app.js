// The table of the served files: one row per file, one column per Core field. Every value goes
// into the page as text (textContent), never as markup.
import { request, valueText, shown, ApiError } from './api.js';

const ROW = 28;
const SPECIAL = new Set(['FileName', 'id', 'state', 'technical']);
const $ = (id) => document.getElementById(id);

const model = {
  files: [],          // the API's objects, by id
  fields: [],         // the Core fields, in the document's order
  technical: [],      // the technical report's columns
  view: [],           // ids shown, filtered and sorted
  columns: [],        // {key, label, kind: name|field|tech|state|result}
  sort: null,         // {key, descending}
  facet: null,        // {key, value}
  pending: new Map(), // "id:field" -> {value, message}: a refused value kept in its cell
  selected: new Set(),
  anchor: null,
  active: { row: 0, col: 1 },
  editor: null,
  job: null,
};

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function status(text) {
  $('status').textContent = text;
}

function fail(error) {
  status(error instanceof ApiError ? `${error.status}: ${error.message}` : String(error));
}

// --- Columns and the view ------------------------------------------------------------------

function columnsBuild() {
  const columns = [{ key: 'FileName', label: 'File', kind: 'name' }];
  for (const field of model.fields) columns.push({ key: field, label: field, kind: 'field' });
  if ($('show-technical').checked)
    for (const key of model.technical) columns.push({ key, label: key, kind: 'tech' });
  columns.push({ key: 'state', label: 'State', kind: 'state' });
  columns.push({ key: 'result', label: 'Last result', kind: 'result' });
  model.columns = columns;
  model.active.col = Math.min(model.active.col, columns.length - 1);
}

function cellValue(file, column) {
  switch (column.kind) {
    case 'name': return shown(file.FileName);
    case 'field': {
      const pending = model.pending.get(`${file.id}:${column.key}`);
      return pending ? pending.value : shown(file[column.key]);
    }
    case 'tech': return shown(file.technical ? file.technical[column.key] : '');
    case 'state': return stateText(file);
    case 'result': return shown(file.state.result).split('\n').pop();
  }
  return '';
}

function stateText(file) {
  const s = file.state;
  if (!s.valid) return 'not opened';
  if (s.changedOnDisk) return 'changed on disk';
  if (s.failed) return 'failed';
  if (s.modified) return 'modified';
  return '';
}

function isInvalid(file) {
  if (Object.keys(file.state.invalidFields).length) return true;
  for (const key of model.pending.keys()) if (key.startsWith(`${file.id}:`)) return true;
  return false;
}

function viewBuild() {
  const text = $('filter-text').value.toLowerCase();
  const kind = $('filter-kind').value;
  const activeColumn = model.columns[model.active.col];
  const ids = [];
  for (const file of model.files) {
    if (kind === 'invalid' && !isInvalid(file)) continue;
    if (kind === 'modified' && !file.state.modified) continue;
    if (kind === 'failed' && !file.state.failed && file.state.valid) continue;
    if (kind === 'empty' && activeColumn && cellValue(file, activeColumn) !== '') continue;
    if (model.facet) {
      const column = model.columns.find((c) => c.key === model.facet.key);
      if (column && cellValue(file, column) !== model.facet.value) continue;
    }
    if (text && !model.columns.some((c) => cellValue(file, c).toLowerCase().includes(text)))
      continue;
    ids.push(file.id);
  }
  if (model.sort) {
    const column = model.columns.find((c) => c.key === model.sort.key);
    if (column) {
      const collator = new Intl.Collator(undefined, { numeric: true });
      ids.sort((a, b) => collator.compare(cellValue(model.files[a], column),
        cellValue(model.files[b], column)) * (model.sort.descending ? -1 : 1));
    }
  }
  model.view = ids;
  model.active.row = Math.max(0, Math.min(model.active.row, ids.length - 1));
  $('grid').setAttribute('aria-rowcount', String(ids.length + 1));
  $('grid-space').style.height = `${ids.length * ROW}px`;
  $('grid-space').style.width = `${columnsWidth()}px`;
  headRender();
  render();
  facetRender();
  messagesRender();
}

function columnWidth(column) {
  return { name: 260, state: 110, result: 220 }[column.kind] || 130;
}

function columnsWidth() {
  return model.columns.reduce((sum, c) => sum + columnWidth(c), 0);
}

// --- Rendering (only the rows in sight: 10,000 files stay quick) -----------------------------

function headRender() {
  const head = $('grid-head');
  head.replaceChildren();
  const row = el('div', 'row');
  row.setAttribute('role', 'row');
  row.setAttribute('aria-rowindex', '1');
  row.style.width = `${columnsWidth()}px`;
  model.columns.forEach((column, index) => {
    const cell = el('div', `cell ${column.kind}`, column.label);
    cell.setAttribute('role', 'columnheader');
    cell.setAttribute('aria-colindex', String(index + 1));
    if (model.sort && model.sort.key === column.key)
      cell.setAttribute('aria-sort', model.sort.descending ? 'descending' : 'ascending');
    cell.title = 'Sort by this column';
    cell.addEventListener('click', () => {
      model.sort = model.sort && model.sort.key === column.key
        ? (model.sort.descending ? null : { key: column.key, descending: true })
        : { key: column.key, descending: false };
      model.active.col = index;
      viewBuild();
    });
    row.append(cell);
  });
  head.append(row);
}

function render() {
  const body = $('grid-body');
  const space = $('grid-space');
  const first = Math.max(0, Math.floor(body.scrollTop / ROW) - 5);
  const last = Math.min(model.view.length, first + Math.ceil(body.clientHeight / ROW) + 10);
  const rows = [];
  for (let index = first; index < last; index++) rows.push(rowRender(index));
  space.replaceChildren(...rows);
  if (model.editor) editorRestore();
  const active = document.getElementById(cellId(model.active.row, model.active.col));
  if (active) $('grid').setAttribute('aria-activedescendant', active.id);
  else $('grid').removeAttribute('aria-activedescendant');
}

function cellId(row, col) {
  return `cell-${row}-${col}`;
}

function rowRender(index) {
  const file = model.files[model.view[index]];
  const row = el('div', 'row');
  row.setAttribute('role', 'row');
  row.setAttribute('aria-rowindex', String(index + 2));
  row.dataset.index = String(index);
  row.style.top = `${index * ROW}px`;
  row.style.width = `${columnsWidth()}px`;
  const selected = model.selected.has(file.id);
  row.setAttribute('aria-selected', String(selected));
  if (selected) row.classList.add('selected');
  if (file.state.failed || !file.state.valid) row.classList.add('failed');
  if (file.state.changedOnDisk) row.classList.add('changed');
  model.columns.forEach((column, col) => {
    const text = cellValue(file, column);
    const cell = el('div', `cell ${column.kind}`, text);
    cell.id = cellId(index, col);
    cell.setAttribute('role', column.kind === 'name' ? 'rowheader' : 'gridcell');
    cell.setAttribute('aria-colindex', String(col + 1));
    cell.dataset.col = String(col);
    let title = text;
    if (column.kind === 'field') {
      const pending = model.pending.get(`${file.id}:${column.key}`);
      const invalid = pending ? pending.message : file.state.invalidFields[column.key];
      if (invalid !== undefined) {
        cell.classList.add('invalid');
        cell.setAttribute('aria-invalid', 'true');
        title = `${text}\n${valueText(invalid)}`;
      } else if (file.state.modifiedFields.includes(column.key)) {
        cell.classList.add('modified');
        title = `${text}\n(modified, not saved)`;
      }
    } else if (column.kind === 'name') {
      if (file.state.error && valueText(file.state.error)) title = `${text}\n${shown(file.state.error)}`;
    } else if (column.kind === 'result') {
      title = shown(file.state.result);
    }
    cell.title = title;
    if (index === model.active.row && col === model.active.col) cell.classList.add('active');
    row.append(cell);
  });
  return row;
}

// --- Side panels ---------------------------------------------------------------------------

function facetRender() {
  const column = model.columns[model.active.col];
  const list = $('facet');
  list.replaceChildren();
  if (!column) return;
  $('facet-title').textContent = model.facet
    ? `${column.label} (filtered on a value: click it again to clear)` : column.label;
  const counts = new Map();
  for (const file of model.files) {
    const value = cellValue(file, column);
    counts.set(value, (counts.get(value) || 0) + 1);
  }
  const entries = [...counts.entries()].sort((a, b) => b[1] - a[1]).slice(0, 200);
  for (const [value, count] of entries) {
    const item = el('li');
    const button = el('button');
    button.type = 'button';
    button.append(el('span', '', value === '' ? '(empty)' : value), el('span', 'muted', String(count)));
    button.setAttribute('aria-pressed', String(!!model.facet && model.facet.value === value));
    button.addEventListener('click', () => {
      model.facet = model.facet && model.facet.key === column.key && model.facet.value === value
        ? null : { key: column.key, value };
      viewBuild();
    });
    item.append(button);
    list.append(item);
  }
}

function messagesRender() {
  const list = $('messages');
  list.replaceChildren();
  let shownCount = 0;
  for (const id of model.view) {
    const file = model.files[id];
    const lines = [];
    for (const field of model.fields) {
      const pending = model.pending.get(`${id}:${field}`);
      const invalid = pending ? pending.message : file.state.invalidFields[field];
      if (invalid !== undefined) lines.push(valueText(invalid));
    }
    if (file.state.changedOnDisk) lines.push('File changed since it was opened: reload it before saving');
    else if (!file.state.valid || file.state.failed) lines.push(shown(file.state.result || file.state.error));
    for (const line of lines) {
      if (shownCount++ >= 200) return;
      list.append(el('li', '', `${shown(file.FileName)}: ${line}`));
    }
  }
}

// The growth of a value for which the detail tells where each field's next save would write.
const placementGrow = 64;

// The last placements asked for, kept while the file's values stay as they were: the detail
// panel is drawn again on any move or refresh, and an answer must not land in a panel gone.
let placementsShown = null;
let placementsAsked = null; // the request in flight, forgotten when the file's values change

async function placementsRender(id) {
  const asked = { id };
  placementsAsked = asked;
  let detail;
  try {
    detail = await request('GET', `/api/files/${id}/detail?grow=${placementGrow}`);
  } catch (error) {
    return fail(error);
  }
  if (placementsAsked !== asked) return;
  placementsShown = { id, detail };
  placementsDraw();
}

function placementsDraw() {
  const target = document.getElementById('placements-box');
  if (!target || !placementsShown || target.dataset.id !== String(placementsShown.id)) return;
  const { detail } = placementsShown;
  const list = el('ul', 'placements');
  list.id = 'placements';
  for (const item of detail.placements || []) {
    const why = item.why === undefined ? '' : ` (${valueText(item.why)})`;
    const li = el('li', '', `${item.field}: ${item.placement}${why}`);
    li.dataset.placement = item.placement;
    list.append(li);
  }
  target.replaceChildren(el('p', 'muted',
    `Where a save would write if the value grew by ${detail.grow} bytes, with the changes not ` +
    'yet saved: in place, or a full rewrite of the file.'), list);
}

async function detailRender() {
  const id = model.view[model.active.row];
  const panel = $('detail');
  if (id === undefined) return panel.replaceChildren();
  let detail;
  try {
    detail = await request('GET', `/api/files/${id}/detail`);
  } catch (error) {
    return fail(error);
  }
  if (model.view[model.active.row] !== id) return;
  const file = model.files[id];
  const parts = [el('p', '', shown(file.FileName))];
  if (file.state.changedOnDisk) {
    const reload = el('button', '', 'Reload from disk');
    reload.type = 'button';
    reload.id = 'reload';
    reload.addEventListener('click', () => reloadFile(id));
    parts.push(el('p', '', 'File changed since it was opened: its save is refused until it is reloaded.'), reload);
  }
  if (detail.layout && detail.layout.length) {
    parts.push(el('h3', '', 'Chunk layout'));
    const bar = el('div', 'layout-bar');
    bar.setAttribute('role', 'img');
    let free = 0;
    const names = [];
    for (const chunk of detail.layout) {
      if (chunk.depth !== 2) continue;
      const name = valueText(chunk.name);
      const kind = chunk.filler ? 'filler' : name === 'hdrl' ? 'hdrl' : name === 'INFO' ? 'INFO'
        : name === 'Tdat' ? 'Tdat' : ['_PMX', 'aXML', 'iXML'].includes(name) ? 'xml'
        : name === 'movi' ? 'movi' : ['idx1', 'indx'].includes(name) ? 'index' : 'other';
      if (chunk.filler) free += chunk.size;
      const part = el('div', `chunk-${kind}`);
      part.style.flexGrow = String(chunk.size);
      part.title = `${name}: ${chunk.size} bytes at ${chunk.offset}`;
      bar.append(part);
      names.push(`${name} ${chunk.size}`);
    }
    bar.setAttribute('aria-label', `Chunks: ${names.join(', ')}`);
    parts.push(bar, el('p', 'muted', `Free room (fillers): ${free} bytes of ${detail.fileSize}. ` +
      'An edit that fits in the free room next to its chunk is written in place; a larger one ' +
      'rewrites the file.'));
  }
  // Each field's placement reads the file again: planned when asked for, not on every move.
  const placements = el('div');
  placements.id = 'placements-box';
  placements.dataset.id = String(id);
  const ask = el('button', '', 'Where would the next edit of each field go?');
  ask.type = 'button';
  ask.id = 'placements-ask';
  ask.addEventListener('click', () => placementsRender(id));
  parts.push(el('h3', '', 'Next edit of each field'), ask, placements);
  parts.push(el('h3', '', 'Technical values'));
  const table = el('table');
  for (const [key, value] of Object.entries(detail.technical || {})) {
    const tr = el('tr');
    tr.append(el('td', '', key), el('td', '', shown(value)));
    table.append(tr);
  }
  parts.push(table);
  for (const [kind, value] of Object.entries(detail.xml || {})) {
    if (!valueText(value)) continue;
    parts.push(el('h3', '', kind), el('pre', '', valueText(value)));
  }
  panel.replaceChildren(...parts);
  placementsDraw();
}

let detailTimer = 0;
function detailLater() {
  clearTimeout(detailTimer);
  detailTimer = setTimeout(detailRender, 100);
}

// --- Changes -------------------------------------------------------------------------------

function filesTake(files) {
  for (const file of files) {
    model.files[file.id] = file;
    // Its values may have changed: where their next edits go is asked again.
    if (placementsShown && placementsShown.id === file.id) {
      placementsShown = null;
      const box = document.getElementById('placements-box');
      if (box && box.dataset.id === String(file.id)) box.replaceChildren();
    }
    if (placementsAsked && placementsAsked.id === file.id) placementsAsked = null;
  }
}

async function edits(list) {
  if (!list.length) return;
  try {
    const answer = await request('POST', '/api/set', { edits: list });
    for (const cell of answer.cells) {
      const key = `${cell.id}:${cell.field}`;
      const asked = list.find((e) => e.id === cell.id && e.field === cell.field);
      if (cell.ok) model.pending.delete(key);
      else model.pending.set(key, { value: asked ? shown(asked.value) : '', message: valueText(cell.message) });
    }
    filesTake(answer.files);
    const refused = answer.cells.filter((c) => !c.ok);
    status(refused.length ? `${refused.length} value(s) refused: ${valueText(refused[0].message)}`
      : `${answer.cells.length} value(s) set`);
  } catch (error) {
    fail(error);
  }
  viewBuild();
}

async function undo(redo) {
  const id = model.view[model.active.row];
  if (id === undefined) return;
  for (const key of [...model.pending.keys()])
    if (key.startsWith(`${id}:`)) {
      model.pending.delete(key);
      viewBuild();
      return;
    }
  try {
    const answer = await request('POST', `/api/files/${id}/${redo ? 'redo' : 'undo'}`);
    filesTake(answer.files);
    status(valueText(answer.cells[0].message));
  } catch (error) {
    fail(error);
  }
  viewBuild();
}

async function reloadFile(id) {
  try {
    filesTake([await request('POST', `/api/files/${id}/reload`)]);
    for (const key of [...model.pending.keys()]) if (key.startsWith(`${id}:`)) model.pending.delete(key);
    status('Reloaded');
  } catch (error) {
    fail(error);
  }
  viewBuild();
  detailRender();
}

function selection() {
  if (model.selected.size) return [...model.selected];
  const id = model.view[model.active.row];
  return id === undefined ? [] : [id];
}

// A save or MD5 job: started, then followed until it ends, file by file.
async function job(path, body, label) {
  if (model.job) return;
  let started;
  try {
    started = await request('POST', path, body);
  } catch (error) {
    return fail(error);
  }
  model.job = started.job;
  $('progress').hidden = false;
  let taken = 0;
  for (;;) {
    let state;
    try {
      state = await request('GET', `/api/jobs/${started.job}`);
    } catch (error) {
      fail(error);
      break;
    }
    for (; taken < state.results.length; taken++) {
      const result = state.results[taken];
      filesTake([result.file]);
    }
    $('progress-bar').style.width = `${state.total ? (100 * state.done) / state.total : 100}%`;
    $('progress-text').textContent = `${label}: ${state.done} of ${state.total}`;
    if (state.finished) {
      const failed = state.results.filter((r) => !r.ok).length;
      status(`${label}: ${state.done} file(s) done, ${failed} failed`);
      break;
    }
    await new Promise((resolve) => setTimeout(resolve, 150));
  }
  model.job = null;
  viewBuild();
  detailLater();
}

// --- Editing -------------------------------------------------------------------------------

function activeCell() {
  return document.getElementById(cellId(model.active.row, model.active.col));
}

function editStart(initial) {
  const column = model.columns[model.active.col];
  const id = model.view[model.active.row];
  if (!column || column.kind !== 'field' || id === undefined) return;
  const file = model.files[id];
  const original = cellValue(file, column);
  model.editor = { id, key: column.key, original, value: initial !== undefined ? initial : original };
  scrollIntoView();
  render();
}

function editorRestore() {
  const cell = document.getElementById(cellId(model.view.indexOf(model.editor.id), model.columns.findIndex((c) => c.key === model.editor.key)));
  if (!cell) return;
  const input = el('input', 'editor');
  input.value = model.editor.value;
  input.setAttribute('aria-label', `${model.editor.key} of ${cellValue(model.files[model.editor.id], model.columns[0])}`);
  input.addEventListener('input', () => { if (model.editor) model.editor.value = input.value; });
  input.addEventListener('keydown', editorKey);
  input.addEventListener('blur', () => { if (model.editor && model.editor.input === input) editCommit(); });
  model.editor.input = input;
  cell.replaceChildren(input);
  input.focus();
  input.setSelectionRange(input.value.length, input.value.length);
}

function editCommit() {
  const editor = model.editor;
  model.editor = null;
  $('grid').focus();
  if (editor && editor.value !== editor.original)
    edits([{ id: editor.id, field: editor.key, value: editor.value }]);
  else render();
}

function editCancel() {
  model.editor = null;
  $('grid').focus();
  render();
}

function editorKey(event) {
  event.stopPropagation();
  if (event.key === 'Escape') {
    event.preventDefault();
    editCancel();
  } else if (event.key === 'Enter') {
    event.preventDefault();
    editCommit();
    move(event.shiftKey ? -1 : 1, 0);
  } else if (event.key === 'Tab') {
    event.preventDefault();
    editCommit();
    move(0, event.shiftKey ? -1 : 1);
  }
}

function scrollIntoView() {
  const body = $('grid-body');
  const top = model.active.row * ROW;
  if (top < body.scrollTop) body.scrollTop = top;
  else if (top + ROW > body.scrollTop + body.clientHeight) body.scrollTop = top + ROW - body.clientHeight;
  let left = 0;
  for (let col = 0; col < model.active.col; col++) left += columnWidth(model.columns[col]);
  const width = columnWidth(model.columns[model.active.col] || model.columns[0]);
  const nameWidth = columnWidth(model.columns[0]);
  if (model.active.col > 0 && left - nameWidth < body.scrollLeft) body.scrollLeft = left - nameWidth;
  else if (left + width > body.scrollLeft + body.clientWidth) body.scrollLeft = left + width - body.clientWidth;
}

function move(rows, cols, extend = false) {
  const before = model.active.row;
  model.active.row = Math.max(0, Math.min(model.view.length - 1, model.active.row + rows));
  model.active.col = Math.max(0, Math.min(model.columns.length - 1, model.active.col + cols));
  if (extend && rows) {
    if (model.anchor === null) model.anchor = before;
    selectRange(model.anchor, model.active.row);
  } else if (rows) {
    model.anchor = null;
  }
  scrollIntoView();
  render();
  if (cols) facetRender();
  if (rows) detailLater();
}

function selectRange(from, to) {
  model.selected.clear();
  for (let index = Math.min(from, to); index <= Math.max(from, to); index++)
    model.selected.add(model.view[index]);
}

function gridKey(event) {
  if (model.editor) return;
  const ctrl = event.ctrlKey || event.metaKey;
  switch (event.key) {
    case 'ArrowDown': event.preventDefault(); return move(1, 0, event.shiftKey);
    case 'ArrowUp': event.preventDefault(); return move(-1, 0, event.shiftKey);
    case 'ArrowRight': event.preventDefault(); return move(0, 1);
    case 'ArrowLeft': event.preventDefault(); return move(0, -1);
    case 'PageDown': event.preventDefault(); return move(Math.floor($('grid-body').clientHeight / ROW), 0, event.shiftKey);
    case 'PageUp': event.preventDefault(); return move(-Math.floor($('grid-body').clientHeight / ROW), 0, event.shiftKey);
    case 'Home': event.preventDefault(); return move(ctrl ? -model.view.length : 0, ctrl ? 0 : -model.columns.length);
    case 'End': event.preventDefault(); return move(ctrl ? model.view.length : 0, ctrl ? 0 : model.columns.length);
    case 'Tab': event.preventDefault(); return move(0, event.shiftKey ? -1 : 1);
    case 'Enter': case 'F2': event.preventDefault(); return editStart();
    case ' ': {
      event.preventDefault();
      const id = model.view[model.active.row];
      if (model.selected.has(id)) model.selected.delete(id); else model.selected.add(id);
      model.anchor = model.active.row;
      return render();
    }
    case 'Delete': case 'Backspace': {
      const column = model.columns[model.active.col];
      const id = model.view[model.active.row];
      if (column && column.kind === 'field' && id !== undefined) {
        event.preventDefault();
        edits([{ id, field: column.key, value: '' }]);
      }
      return;
    }
    case 'Escape': model.selected.clear(); return render();
  }
  if (ctrl && (event.key === 'z' || event.key === 'Z')) { event.preventDefault(); return undo(event.shiftKey); }
  if (ctrl && (event.key === 'y' || event.key === 'Y')) { event.preventDefault(); return undo(true); }
  if (ctrl && event.key === 'a') {
    event.preventDefault();
    model.view.forEach((id) => model.selected.add(id));
    return render();
  }
  if (event.key.length === 1 && !ctrl && !event.altKey) {
    event.preventDefault();
    editStart(event.key);
  }
}

// A block from a spreadsheet: rows by line, cells by tab, from the active cell on.
function paste(event) {
  if (model.editor) return;
  const text = event.clipboardData ? event.clipboardData.getData('text/plain') : '';
  if (!text) return;
  event.preventDefault();
  const lines = text.replace(/\r\n?/g, '\n').replace(/\n$/, '').split('\n');
  const list = [];
  lines.forEach((line, r) => {
    const id = model.view[model.active.row + r];
    if (id === undefined) return;
    line.split('\t').forEach((value, c) => {
      const column = model.columns[model.active.col + c];
      if (column && column.kind === 'field') list.push({ id, field: column.key, value });
    });
  });
  edits(list);
}

function gridClick(event) {
  const cell = event.target.closest('.cell');
  const row = event.target.closest('.row');
  if (!cell || !row || row.dataset.index === undefined || (model.editor && cell.contains(model.editor.input))) return;
  const index = Number(row.dataset.index);
  const id = model.view[index];
  if (cell.classList.contains('name') || event.shiftKey || event.ctrlKey || event.metaKey) {
    if (event.shiftKey && model.anchor !== null) selectRange(model.anchor, index);
    else if (event.ctrlKey || event.metaKey) {
      if (model.selected.has(id)) model.selected.delete(id); else model.selected.add(id);
      model.anchor = index;
    } else {
      model.selected.clear();
      model.selected.add(id);
      model.anchor = index;
    }
  }
  model.active = { row: index, col: Number(cell.dataset.col) };
  $('grid').focus();
  render();
  facetRender();
  detailLater();
}

// --- Toolbar -------------------------------------------------------------------------------

function fill() {
  const column = model.columns[model.active.col];
  if (!column || column.kind !== 'field') return status('Choose a field column first');
  const value = $('fill-value').value;
  edits(selection().map((id) => ({ id, field: column.key, value })));
}

function replaceAll() {
  const column = model.columns[model.active.col];
  const find = $('find').value;
  if (!column || column.kind !== 'field' || !find) return status('Choose a field column and a text to find');
  const list = [];
  for (const id of model.view) {
    const value = valueText(model.files[id][column.key]);
    if (typeof model.files[id][column.key] === 'string' && value.includes(find))
      list.push({ id, field: column.key, value: value.split(find).join($('replace').value) });
  }
  if (!list.length) return status('Not found in this column');
  edits(list);
}

async function importDocument(input) {
  const file = input.files[0];
  input.value = '';
  if (!file) return;
  try {
    const answer = await request('POST', '/api/import', await file.arrayBuffer(), true);
    await load();
    status(`Imported ${answer.rows >= 0 ? answer.rows : 0} row(s)`);
    logShow(valueText(answer.log));
  } catch (error) {
    await load();
    fail(error);
    if (error.answer) logShow(valueText(error.answer.log));
  }
}

function logShow(lines) {
  const list = $('messages');
  for (const line of lines.split('\n').filter(Boolean))
    list.prepend(el('li', '', line));
}

async function exportDocument(format) {
  try {
    const blob = await request('GET', `/api/export?format=${format}`);
    const link = el('a');
    link.href = URL.createObjectURL(blob);
    link.download = `Core.${format}`;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  } catch (error) {
    fail(error);
  }
}

// Files changed on disk by another program are marked while shown.
async function changesWatch() {
  try {
    const changed = new Set(await request('GET', '/api/changes'));
    let differs = false;
    for (const file of model.files) {
      const now = changed.has(file.id);
      if (file.state.changedOnDisk !== now) {
        file.state.changedOnDisk = now;
        differs = true;
      }
    }
    if (differs) {
      render();
      messagesRender();
      detailLater();
    }
  } catch (error) {
    // The server stopped: the page says so once.
    if (!(error instanceof ApiError)) status('The server does not answer');
  }
  setTimeout(changesWatch, 1500);
}

// The first rows come alone, so that they show at once; then the whole list.
async function load(first = false) {
  if (first) {
    try {
      listTake(await request('GET', '/api/files?from=0&count=100'));
      status('Loading the list of files…');
    } catch (error) {
      return fail(error);
    }
  }
  let files;
  try {
    files = await request('GET', '/api/files');
  } catch (error) {
    return fail(error);
  }
  listTake(files);
  status(`${files.length} file(s)`);
}

function listTake(files) {
  model.files = files;
  if (files.length) {
    model.fields = Object.keys(files[0]).filter((key) => !SPECIAL.has(key));
    const withTechnical = files.find((f) => f.technical);
    model.technical = withTechnical ? Object.keys(withTechnical.technical).filter((k) => k !== 'FileName') : [];
  }
  columnsBuild();
  viewBuild();
  detailLater();
}

function start() {
  const grid = $('grid');
  const body = $('grid-body');
  grid.addEventListener('keydown', gridKey);
  // Clipboard events go to the focused element, or to the body when it cannot take text.
  document.addEventListener('paste', (event) => {
    if (document.activeElement === grid || grid.contains(document.activeElement)) paste(event);
  });
  body.addEventListener('click', gridClick);
  body.addEventListener('dblclick', (event) => {
    if (event.target.closest('.cell.field')) editStart();
  });
  body.addEventListener('scroll', () => {
    $('grid-head').scrollLeft = body.scrollLeft;
    render();
  });
  window.addEventListener('resize', render);
  $('filter-text').addEventListener('input', viewBuild);
  $('filter-kind').addEventListener('change', viewBuild);
  $('show-technical').addEventListener('change', () => { columnsBuild(); viewBuild(); });
  $('undo').addEventListener('click', () => undo(false));
  $('redo').addEventListener('click', () => undo(true));
  $('save-selected').addEventListener('click', () => job('/api/save', { ids: selection() }, 'Save'));
  $('save-all').addEventListener('click', () => job('/api/save', {}, 'Save'));
  for (const action of ['generate', 'verify', 'embed'])
    $(`md5-${action}`).addEventListener('click', () =>
      job('/api/md5', { action, ids: selection() }, `MD5 ${action}`));
  $('import').addEventListener('change', (event) => importDocument(event.target));
  $('export-csv').addEventListener('click', () => exportDocument('csv'));
  $('export-xml').addEventListener('click', () => exportDocument('xml'));
  $('export-json').addEventListener('click', () => exportDocument('json'));
  $('fill').addEventListener('click', fill);
  $('replace-all').addEventListener('click', replaceAll);
  load(true).then(() => {
    grid.focus();
    changesWatch();
  });
}

start();
