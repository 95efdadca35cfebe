// The web report: the figures of `velmora report`, `apps`, `plans` and `hosts` (their JSON,
// served under api/v1/), shown as the desktop's report window shows them.
//
// Every text that comes from the data (adapter descriptions, program paths, machine names) goes
// into the page through textContent or an <option>'s text, never as markup: a description may
// hold quotes, "<" or "&". Nothing is written as inline script or style attribute, so the page
// runs under a Content-Security-Policy without 'unsafe-inline'; styles set from here go through
// the CSSOM, which such a policy allows.
'use strict';

(function () {
  const ALL_CONNECTIONS = '{ ALL CONNECTIONS }';
  // The report window's colours: received red, sent lime, total blue.
  const RECEIVED_COLOUR = 'rgb(255, 0, 0)';
  const SENT_COLOUR = 'rgb(0, 255, 0)';
  const TOTAL_COLOUR = 'rgb(0, 0, 255)';
  // The pie's colours: one per adapter key, the same in every year.
  const PALETTE = ['#4E79A7', '#F28E2B', '#59A14F', '#E15759', '#76B7B2', '#EDC948',
    '#B07AA1', '#FF9DA7', '#9C755F', '#BAB0AC', '#86BCB6', '#D37295'];
  const PAGES = ['adapters', 'general', 'monthly', 'annually', 'days', 'hours', 'applications',
    'plans', 'fleet'];

  const params = new URLSearchParams(window.location.search);
  const host = params.get('host') || '';
  const charts = {};
  const loaded = {};
  let adapters = [];  // every adapter with rows in any year: {name, description, id}
  let years = [];

  // --- sizes, as the report window writes them -------------------------------------------------

  const UNITS = [['TB', 2 ** 40], ['GB', 2 ** 30], ['MB', 2 ** 20], ['KB', 2 ** 10]];
  const twoDecimals = new Intl.NumberFormat('en-US',
    {minimumFractionDigits: 2, maximumFractionDigits: 2, useGrouping: true});

  // "1,536.00 B", "3.00 MB": 1024 steps, two decimals, thousands grouped.
  function formatBytes(bytes) {
    const n = Number(bytes);
    for (const [unit, size] of UNITS)
      if (n >= size) return twoDecimals.format(n / size) + ' ' + unit;
    return twoDecimals.format(n) + ' B';
  }

  // A plan's sizes in its quota's units: GB = 10^9 bytes, GiB = 2^30. The plans' JSON gives the
  // quota in bytes only; a quota of whole MiB that is no whole MB was written in binary units.
  function planUnits(quota) {
    const binary = quota !== null && quota % 2 ** 20 === 0 && quota % 10 ** 6 !== 0;
    return binary ? [1024, ['B', 'KiB', 'MiB', 'GiB', 'TiB']] : [1000, ['B', 'kB', 'MB', 'GB', 'TB']];
  }

  function formatPlanBytes(bytes, quota) {
    const [base, units] = planUnits(quota);
    let value = Number(bytes);
    let unit = 0;
    while (value >= base && unit < units.length - 1) {
      value /= base;
      unit += 1;
    }
    return twoDecimals.format(value) + ' ' + units[unit];
  }

  // The value axis of a bar chart: round steps in the unit the largest bar is shown in ("2 GB",
  // "4 GB", ...), about four of them, a little room above the largest bar, no fractions of a
  // byte.
  function byteAxis(highest) {
    let [unit, size] = ['B', 1];
    for (const [u, s] of UNITS)
      if (highest >= s) {
        [unit, size] = [u, s];
        break;
      }
    const top = Math.max(highest / size, 1);
    const rough = top / 4;
    const power = Math.pow(10, Math.floor(Math.log10(rough)));
    const fraction = rough / power;
    let step = power * (fraction <= 1 ? 1 : fraction <= 2 ? 2 : fraction <= 5 ? 5 : 10);
    if (unit === 'B') step = Math.max(step, 1);
    const steps = Math.max(1, Math.ceil((top * 1.05) / step));
    return {
      beginAtZero: true,
      min: 0,
      max: steps * step * size,
      ticks: {
        stepSize: step * size,
        callback: (value) => Number((value / size).toPrecision(6)) + ' ' + unit,
      },
    };
  }

  // --- the API ---------------------------------------------------------------------------------

  class ApiError extends Error {
    constructor(message, status) {
      super(message);
      this.status = status;
    }
  }

  // Requests under way, in body[data-busy] (0 when the page has settled).
  let busy = 0;
  function setBusy(change) {
    busy += change;
    document.body.dataset.busy = String(busy);
  }

  // GET api/v1/<command>?<options>; the machine chosen goes with the commands that know it.
  async function api(command, options) {
    setBusy(1);
    try {
      return await request(command, options);
    } finally {
      setBusy(-1);
    }
  }

  async function request(command, options) {
    const query = new URLSearchParams();
    for (const [key, value] of Object.entries(options || {}))
      if (value !== undefined && value !== null && value !== '') query.set(key, String(value));
    if (host && command === 'report' && !('all-hosts' in (options || {}))) query.set('host', host);
    const text = query.toString();
    const response = await fetch('api/v1/' + command + (text ? '?' + text : ''),
      {headers: {Accept: 'application/json'}, credentials: 'same-origin'});
    let body = null;
    try {
      body = await response.json();
    } catch (e) {
      body = null;
    }
    if (!response.ok)
      throw new ApiError(body && body.error ? body.error : 'HTTP ' + response.status,
        response.status);
    return body;
  }

  function showStatus(text) {
    document.getElementById('status').textContent = text;
  }

  // --- DOM helpers -----------------------------------------------------------------------------

  function el(tag, text, className) {
    const node = document.createElement(tag);
    if (text !== undefined && text !== null) node.textContent = String(text);
    if (className) node.className = className;
    return node;
  }

  // A cell with a byte count: the figure with its unit, the exact count in data-bytes.
  function bytesCell(bytes, format) {
    const cell = el('td', (format || formatBytes)(bytes), 'bytes');
    cell.dataset.bytes = String(bytes);
    return cell;
  }

  function clear(node) {
    while (node.firstChild) node.removeChild(node.firstChild);
  }

  function fillSelect(select, items, chosen) {
    const before = chosen !== undefined ? chosen : select.value;
    clear(select);
    for (const [value, text] of items) {
      const option = el('option', text);
      option.value = value;
      select.appendChild(option);
    }
    if (items.some(([value]) => value === before)) select.value = before;
  }

  function adapterLabel(a) {
    return a.name === ALL_CONNECTIONS ? 'All Connections'
      : a.description && a.description !== a.name ? a.name + ' (' + a.description + ')' : a.name;
  }

  // --- charts ----------------------------------------------------------------------------------

  function barChart(id, labels, rows, horizontal) {
    const highest = Math.max(0, ...rows.map((r) => Number(r.total)));
    const sets = [['Received (Rx)', 'received', RECEIVED_COLOUR], ['Sent (Tx)', 'sent', SENT_COLOUR],
      ['Total', 'total', TOTAL_COLOUR]];
    const data = {
      labels: labels,
      datasets: sets.map(([label, field, colour]) => ({
        label: label, data: rows.map((r) => Number(r[field])), backgroundColor: colour,
        borderColor: colour})),
    };
    const valueAxis = byteAxis(highest);
    const options = {
      responsive: true, maintainAspectRatio: false, animation: false,
      indexAxis: horizontal ? 'y' : 'x',
      scales: horizontal ? {x: valueAxis} : {y: valueAxis},
      plugins: {tooltip: {callbacks: {
        label: (item) => item.dataset.label + ': ' + formatBytes(item.raw)}}},
    };
    if (charts[id]) charts[id].destroy();
    charts[id] = new window.Chart(document.getElementById(id), {type: 'bar', data, options});
  }

  function pieChart(id, slices) {
    if (charts[id]) charts[id].destroy();
    charts[id] = new window.Chart(document.getElementById(id), {
      type: 'pie',
      data: {
        labels: slices.map((s) => s.description || s.name),
        datasets: [{
          data: slices.map((s) => Number(s.total)),
          backgroundColor: slices.map((s) => PALETTE[((s.id % 12) + 12) % 12]),
        }],
      },
      options: {
        responsive: true, maintainAspectRatio: false, animation: false,
        plugins: {tooltip: {callbacks: {label: (item) => item.label + ': ' + formatBytes(item.raw)}}},
      },
    });
  }

  // --- "now" in the zone a row was recorded in -------------------------------------------------

  // The row whose local date (day: 10 characters, month: 7) is the current one in the offset
  // the row carries ("2026-12-13T00:00:00+01:00").
  function currentRow(rows, length) {
    const now = Date.now();
    return rows.find((r) => {
      const match = /([+-])(\d\d):(\d\d)$/.exec(r.start);
      const offset = match ? (match[1] === '-' ? -1 : 1) * (Number(match[2]) * 60 + Number(match[3])) : 0;
      const local = new Date(now + offset * 60000).toISOString();
      return r.start.substring(0, length) === local.substring(0, length);
    });
  }

  function rowRx(r) { return r ? r.received : 0; }
  function rowTx(r) { return r ? r.sent : 0; }
  function rowTotal(r) { return r ? r.total : 0; }

  // --- the pages -------------------------------------------------------------------------------

  async function loadAdapters() {
    const thisYear = new Date().getFullYear();
    const report = await api('report');
    const rows = report.adapters.slice();
    const list = rows.map((a) => ({name: a.name, description: a.description, year: a}));
    list.push({name: ALL_CONNECTIONS, description: 'All Connections',
      year: report.all_connections});
    const table = document.getElementById('adapters-table');
    for (const old of table.querySelectorAll('tbody')) old.remove();
    // One block per adapter: its name, then today, this month and this year.
    for (const a of list) {
      const adapter = a.name === ALL_CONNECTIONS ? undefined : a.name;
      const [days, months] = await Promise.all([api('report', {days: 1, adapter}),
        api('report', {months: 1, adapter})]);
      const year = report.year === thisYear ? a.year : null;
      const body = el('tbody', null, a.name === ALL_CONNECTIONS ? 'all' : '');
      body.dataset.adapter = a.name;
      const head = el('tr', null, 'adapter');
      const name = el('th', adapterLabel(a));
      name.colSpan = 4;
      head.appendChild(name);
      body.appendChild(head);
      const periods = [['Today', currentRow(days.rows, 10)], ['This Month', currentRow(months.rows, 7)],
        ['This Year', year]];
      for (const [caption, r] of periods) {
        const tr = el('tr');
        tr.appendChild(el('td', caption));
        for (const value of [rowRx(r), rowTx(r), rowTotal(r)]) tr.appendChild(bytesCell(value));
        body.appendChild(tr);
      }
      table.appendChild(body);
    }
  }

  async function loadGeneral() {
    const select = document.getElementById('general-year');
    if (!select.options.length) {
      fillSelect(select, years.map((y) => [String(y), String(y)]));
      select.addEventListener('change', () => showGeneral(select.value).catch(failed));
    }
    await showGeneral(select.value);
  }

  async function showGeneral(year) {
    document.getElementById('general-summary-title').textContent =
      'Summary Bandwidth In ' + (year || '');
    const report = year ? await api('report', {year}) : {adapters: [], all_connections: null};
    const tbody = document.querySelector('#general-table tbody');
    clear(tbody);
    for (const a of report.adapters) {
      const tr = el('tr');
      tr.dataset.adapter = a.name;
      tr.appendChild(el('td', a.id));
      tr.appendChild(el('td', a.description || a.name));
      tr.appendChild(bytesCell(a.received));
      tr.appendChild(bytesCell(a.sent));
      tr.appendChild(bytesCell(a.total));
      tbody.appendChild(tr);
    }
    const all = report.all_connections;
    for (const cell of document.querySelectorAll('#general-summary td')) {
      const value = all ? all[cell.dataset.field] : null;
      cell.textContent = value === null ? '' : formatBytes(value);
      if (value === null) delete cell.dataset.bytes;
      else cell.dataset.bytes = String(value);
    }
    // The pie shows the adapters present now, and only those with traffic.
    const slices = report.adapters.filter((a) => a.index > 0 && Number(a.total) > 0);
    document.getElementById('general-empty').hidden = slices.length > 0;
    document.getElementById('general-pie').parentElement.hidden = slices.length === 0;
    document.getElementById('general-empty').textContent = year ? 'Nothing recorded in this year.'
      : 'No traffic has been recorded yet.';
    pieChart('general-pie', slices);
  }

  function fillAdapterSelect(select, withAll) {
    const items = adapters.map((a) => [a.name, adapterLabel(a)]);
    if (withAll) items.unshift([ALL_CONNECTIONS, 'All Connections']);
    fillSelect(select, items);
  }

  async function loadMonthly() {
    const adapterSelect = document.getElementById('monthly-adapter');
    const yearSelect = document.getElementById('monthly-year');
    if (!adapterSelect.options.length) {
      fillAdapterSelect(adapterSelect, false);
      fillSelect(yearSelect, years.map((y) => [String(y), String(y)]));
      const show = () => showMonthly(adapterSelect.value, yearSelect.value).catch(failed);
      adapterSelect.addEventListener('change', show);
      yearSelect.addEventListener('change', show);
    }
    await showMonthly(adapterSelect.value, yearSelect.value);
  }

  async function showMonthly(adapter, year) {
    const tbody = document.querySelector('#monthly-table tbody');
    clear(tbody);
    if (!adapter || !year) return barChart('monthly-chart', [], [], true);
    const report = await api('report', {adapter, year});
    for (const m of report.months) {
      const tr = el('tr');
      tr.appendChild(el('th', m.name));
      tr.appendChild(bytesCell(m.sent));
      tr.appendChild(bytesCell(m.received));
      tr.appendChild(bytesCell(m.total));
      tbody.appendChild(tr);
    }
    barChart('monthly-chart', report.months.map((m) => m.name), report.months, true);
  }

  async function loadAnnually() {
    const select = document.getElementById('annually-adapter');
    if (!select.options.length) {
      fillAdapterSelect(select, false);
      select.addEventListener('change', () => showAnnually(select.value).catch(failed));
    }
    await showAnnually(select.value);
  }

  async function showAnnually(adapter) {
    const tbody = document.querySelector('#annually-table tbody');
    clear(tbody);
    if (!adapter) return barChart('annually-chart', [], [], false);
    const report = await api('report', {adapter, all: 1});
    const annual = report.annual.slice().sort((a, b) => a.year - b.year);
    for (const y of annual) {
      const tr = el('tr');
      tr.appendChild(el('th', y.year));
      tr.appendChild(bytesCell(y.sent));
      tr.appendChild(bytesCell(y.received));
      tr.appendChild(bytesCell(y.total));
      tbody.appendChild(tr);
    }
    barChart('annually-chart', annual.map((y) => String(y.year)), annual, false);
  }

  // Days and Hours: the finer history, where the service keeps it.
  function periodPage(kind, option, label) {
    return async function () {
      const select = document.getElementById(kind + '-adapter');
      if (!select.options.length) {
        fillAdapterSelect(select, true);
        select.addEventListener('change', () => showPeriods().catch(failed));
      }
      async function showPeriods() {
        const adapter = select.value === ALL_CONNECTIONS ? undefined : select.value;
        const report = await api('report', {[option]: 1, adapter});
        const tbody = document.querySelector('#' + kind + '-table tbody');
        clear(tbody);
        const labels = report.rows.map(label);
        report.rows.forEach((r, i) => {
          const tr = el('tr');
          tr.dataset.start = r.start;
          tr.appendChild(el('th', labels[i]));
          tr.appendChild(bytesCell(r.sent));
          tr.appendChild(bytesCell(r.received));
          tr.appendChild(bytesCell(r.total));
          tbody.appendChild(tr);
        });
        document.getElementById(kind + '-empty').hidden = report.rows.length > 0;
        barChart(kind + '-chart', labels, report.rows, false);
      }
      await showPeriods();
    };
  }
  const dayLabel = (r) => r.start.substring(0, 10);
  const hourLabel = (r) => r.start.substring(0, 10) + ' ' + r.start.substring(11, 16);

  function appsTable(table, report) {
    clear(table);
    const head = el('thead');
    const tr = el('tr');
    const first = report.grouped ? 'Unit or container' : 'Application';
    for (const caption of [first, 'Rx', 'Tx', 'Total', 'Peak /s', 'Path'])
      tr.appendChild(el('th', caption));
    head.appendChild(tr);
    table.appendChild(head);
    const body = el('tbody');
    for (const a of report.applications) {
      const row = el('tr');
      row.dataset.path = a.path;
      const name = el('th', a.name);
      name.title = a.path;  // the full path on hover; an attribute value, never markup
      row.appendChild(name);
      row.appendChild(bytesCell(a.received));
      row.appendChild(bytesCell(a.sent));
      row.appendChild(bytesCell(a.total));
      const peak = el('td', formatBytes(a.peak) + '/s', 'bytes');
      peak.dataset.bytes = String(a.peak);
      row.appendChild(peak);
      // The buckets of traffic without a program have no path of their own; a unit or
      // container lists its programs.
      const where = a.programs ? a.programs.join(', ') : a.path === a.name ? '-' : a.path;
      row.appendChild(el('td', where, 'path'));
      body.appendChild(row);
    }
    if (!report.applications.length) {
      const row = el('tr');
      const cell = el('td', 'Nothing recorded.', 'note');
      cell.colSpan = 6;
      row.appendChild(cell);
      body.appendChild(row);
    }
    table.appendChild(body);
  }

  async function loadApplications() {
    const note = document.getElementById('applications-note');
    if (host) {
      note.hidden = false;
      note.textContent = 'The per-application history is that of the machine serving this page.';
    }
    const grouped = document.getElementById('apps-grouped');
    if (!grouped.dataset.wired) {
      grouped.dataset.wired = '1';
      grouped.addEventListener('change', () => loadApplications());
    }
    // Only asked for when wanted: a server of an earlier release knows no such option.
    const by = grouped.checked ? {group: 1} : {};
    let day;
    try {
      day = await api('apps', {top: 10, ...by});
    } catch (e) {
      // No history yet, or not readable by the server's user: the command line's words.
      note.hidden = false;
      note.textContent = e.message;
      document.getElementById('apps-tables').hidden = true;
      return;
    }
    document.getElementById('apps-tables').hidden = false;
    // The month and year of the service's own "today".
    const [month, year] = [day.period.substring(0, 7), day.period.substring(0, 4)];
    const [monthly, yearly] = await Promise.all([api('apps', {month, top: 10, ...by}),
      api('apps', {year, top: 10, ...by})]);
    document.getElementById('apps-day-title').textContent = 'Today (' + day.period + ')';
    document.getElementById('apps-month-title').textContent = 'Month ' + month;
    document.getElementById('apps-year-title').textContent = 'Year ' + year;
    appsTable(document.getElementById('apps-day'), day);
    appsTable(document.getElementById('apps-month'), monthly);
    appsTable(document.getElementById('apps-year'), yearly);
  }

  async function loadPlans() {
    const report = await api('plans');
    const note = document.getElementById('plans-note');
    const table = document.getElementById('plans-table');
    const tbody = table.querySelector('tbody');
    clear(tbody);
    note.textContent = report.plans.length ? 'Plans of ' + report.file + '.'
      : 'No plans (they are defined in ' + report.file + ').';
    if (host) note.textContent += ' They count the machine serving this page.';
    table.hidden = report.plans.length === 0;
    for (const p of report.plans) {
      const tr = el('tr');
      tr.dataset.plan = p.name;
      tr.appendChild(el('th', p.name));
      tr.appendChild(el('td', p.adapters.join(', ')));
      tr.appendChild(el('td', p.cycle_start.substring(0, 10) + ' to ' + p.cycle_end.substring(0, 10)));
      const size = (bytes) => formatPlanBytes(bytes, p.quota);
      tr.appendChild(bytesCell(p.used, size));
      tr.appendChild(p.quota === null ? el('td', '-') : bytesCell(p.quota, size));
      const percent = el('td', p.percent === null ? '-' : p.percent + ' %', 'percent');
      if (p.percent !== null) {
        const bar = el('span', null, 'meter');
        bar.style.width = Math.min(100, p.percent) + '%';
        if (p.percent >= 100) bar.classList.add('over');
        percent.appendChild(bar);
      }
      tr.appendChild(percent);
      tr.appendChild(bytesCell(p.forecast, size));
      tr.appendChild(el('td', p.days_left, 'number'));
      tbody.appendChild(tr);
    }
    const errors = document.getElementById('plans-errors');
    clear(errors);
    for (const e of report.errors) errors.appendChild(el('li', 'line ' + e.line + ': ' + e.message));
  }

  async function loadFleet() {
    const report = await api('report', {'all-hosts': 1});
    document.getElementById('fleet-title').textContent =
      'All Machines' + (report.year ? ' in ' + report.year : '');
    const tbody = document.querySelector('#fleet-table tbody');
    clear(tbody);
    for (const m of report.machines) {
      const all = m.totals && m.totals.all_connections;
      const tr = el('tr');
      tr.dataset.machine = m.machine;
      tr.appendChild(el('th', m.machine));
      for (const field of ['received', 'sent', 'total']) tr.appendChild(bytesCell(all ? all[field] : 0));
      tbody.appendChild(tr);
    }
    const tr = el('tr', null, 'all');
    tr.dataset.machine = '';
    tr.appendChild(el('th', 'All machines'));
    for (const field of ['received', 'sent', 'total']) tr.appendChild(bytesCell(report.fleet_total[field]));
    tbody.appendChild(tr);
  }

  const loaders = {
    adapters: loadAdapters, general: loadGeneral, monthly: loadMonthly, annually: loadAnnually,
    days: periodPage('days', 'days', dayLabel), hours: periodPage('hours', 'hours', hourLabel),
    applications: loadApplications, plans: loadPlans, fleet: loadFleet,
  };

  function failed(error) {
    showStatus(error.message || String(error));
  }

  // --- navigation ------------------------------------------------------------------------------

  async function showPage() {
    let page = window.location.hash.replace(/^#/, '');
    if (!PAGES.includes(page) || (page === 'fleet' && !document.body.dataset.fleet)) page = 'adapters';
    for (const name of PAGES)
      document.getElementById('page-' + name).classList.toggle('shown', name === page);
    for (const link of document.querySelectorAll('#tabs a'))
      link.classList.toggle('current', link.dataset.page === page);
    document.body.dataset.page = page;
    delete document.body.dataset.ready;
    try {
      // A page is read again each time it is shown: the service keeps recording.
      loaded[page] = loaders[page]();
      await loaded[page];
      showStatus('');
    } catch (e) {
      failed(e);
    }
    document.body.dataset.ready = page;
  }

  // The fleet's machines, when the store is one; a machine's own file has none (404).
  async function loadMachines() {
    let hosts;
    try {
      hosts = await api('hosts');
    } catch (e) {
      if (e.status === 404) return;
      throw e;
    }
    document.body.dataset.fleet = '1';
    document.getElementById('machine-box').hidden = false;
    document.querySelector('#tabs a[data-page="fleet"]').hidden = false;
    const select = document.getElementById('machine');
    const items = [['', 'This machine']].concat(hosts.machines.map((m) => [m.machine, m.machine]));
    fillSelect(select, items, host);
    select.addEventListener('change', () => {
      const next = new URLSearchParams(window.location.search);
      if (select.value) next.set('host', select.value);
      else next.delete('host');
      const search = next.toString();
      window.location.search = search ? '?' + search : '';
    });
  }

  async function start() {
    if (!window.Chart) {
      showStatus('The chart library (assets/chart.js) did not load.');
      return;
    }
    try {
      await loadMachines();
      const all = await api('report', {all: 1});
      years = all.years;
      const seen = new Map();
      for (const year of all.totals || [])
        for (const a of year.adapters)
          if (!seen.has(a.name)) seen.set(a.name, {name: a.name, description: a.description, id: a.id});
      adapters = Array.from(seen.values()).sort((a, b) => a.name.localeCompare(b.name));
    } catch (e) {
      failed(e);
      document.body.dataset.ready = 'error';
      return;
    }
    window.addEventListener('hashchange', showPage);
    await showPage();
  }

  document.addEventListener('DOMContentLoaded', start);
})();
