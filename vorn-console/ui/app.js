// Vorn Console: a single-page view of the console's read API (/api/v1).
// Every view is built as HTML text by the one template routine `h`, which
// escapes every value placed into it; the page carries no inline script or
// style, so the server's content-security-policy holds.
'use strict';

(function () {
  const THEME_KEY = 'vorn-console-theme';
  const AUDIT_PAGE = 50;
  const DOCS_URL = 'https://vorn.dev/docs/console';

  const HNAME = {
    claude: 'Claude Code',
    codex: 'Codex',
    cursor: 'Cursor',
    opencode: 'OpenCode',
    'open-agents': 'Open Agents',
  };

  const EVENT_MARK = {
    capability_added: 'accent',
    capability_removed: 'warn',
    version_changed: 'accent',
    target_added: 'accent',
    target_removed: 'warn',
    drift_detected: 'bad',
    drift_cleared: 'ok',
    policy_gap_added: 'warn',
    policy_gap_closed: 'ok',
    project_first_seen: 'neutral',
  };

  const NAV = [
    { view: 'dashboard', label: 'Dashboard', href: '#/' },
    { view: 'projects', label: 'Projects', href: '#/projects' },
    { view: 'capabilities', label: 'Capabilities', href: '#/capabilities' },
    { view: 'harnesses', label: 'Harnesses', href: '#/harnesses' },
    { view: 'policies', label: 'Policies', href: '#/policies' },
    { view: 'audit', label: 'Audit', href: '#/audit' },
    { view: 'settings', label: 'Settings', href: '#/settings' },
  ];

  const own = (object, key) => object != null && Object.prototype.hasOwnProperty.call(object, key);
  const hname = (id) => (own(HNAME, id) ? HNAME[id] : id);
  const enc = (value) => encodeURIComponent(String(value));
  const byId = (id) => document.getElementById(id);

  // ---- Escaping ----------------------------------------------------------

  // Ready-made HTML: built by `h` itself or by a fragment of this script.
  class Raw {
    constructor(text) {
      this.text = text;
    }
    toString() {
      return this.text;
    }
  }
  const raw = (text) => new Raw(String(text));

  const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
  const escapeText = (value) => String(value).replace(/[&<>"']/g, (c) => ESCAPES[c]);

  function toHtml(value) {
    if (value === null || value === undefined || value === false) return '';
    if (value instanceof Raw) return value.text;
    if (Array.isArray(value)) return value.map(toHtml).join('');
    return escapeText(value);
  }

  // Tagged template: the literal parts are this script's own markup, every
  // value is escaped unless it is ready-made.
  function h(strings, ...values) {
    let out = strings[0];
    for (let i = 0; i < values.length; i++) out += toHtml(values[i]) + strings[i + 1];
    return new Raw(out);
  }

  // ---- API ---------------------------------------------------------------

  async function api(path) {
    const res = await fetch('/api/v1' + path, { headers: { Accept: 'application/json' } });
    let body = null;
    try {
      body = await res.json();
    } catch (e) {
      body = null;
    }
    if (res.status < 200 || res.status > 299) {
      const error = body && typeof body === 'object' ? body.error : null;
      if (error && typeof error === 'object' && typeof error.message === 'string') {
        throw new Error(typeof error.hint === 'string' ? error.message + ' (' + error.hint + ')' : error.message);
      }
      throw new Error('HTTP ' + res.status);
    }
    return body;
  }

  // Waits for every request of a view; the first failure in the order given
  // is the view's failure.
  async function together(requests) {
    const settled = await Promise.allSettled(requests);
    for (const outcome of settled) if (outcome.status === 'rejected') throw outcome.reason;
    return settled.map((outcome) => outcome.value);
  }

  // "a=1&b=2" from [key, value] pairs, each encoded as a URI component.
  const queryText = (pairs) => pairs.map(([k, v]) => enc(k) + '=' + enc(v)).join('&');

  // ---- Routes ------------------------------------------------------------

  function parseRoute(hash) {
    const fragment = String(hash || '').replace(/^#/, '');
    const pieces = fragment.split('?');
    const segments = pieces[0]
      .split('/')
      .filter((piece) => piece !== '')
      .map((piece) => {
        try {
          return decodeURIComponent(piece);
        } catch (e) {
          return piece;
        }
      });
    return { segments, query: new URLSearchParams(pieces[1] || '') };
  }

  const viewName = (route) => route.segments[0] || 'dashboard';

  function viewTitle(route) {
    const name = viewName(route);
    if (name === 'dashboard') return 'Dashboard';
    return name.charAt(0).toUpperCase() + name.slice(1);
  }

  // ---- Shared pieces -----------------------------------------------------

  function ago(text) {
    const time = typeof text === 'string' ? Date.parse(text) : NaN;
    if (Number.isNaN(time)) return '';
    const seconds = Math.max(0, (Date.now() - time) / 1000);
    const minutes = Math.floor(seconds / 60);
    if (minutes < 1) return 'just now';
    if (minutes < 60) return minutes + ' min ago';
    const hours = Math.floor(minutes / 60);
    if (hours < 24) return hours + ' h ago';
    const days = Math.floor(hours / 24);
    if (days === 1) return 'yesterday';
    if (days < 45) return days + ' days ago';
    return new Date(time).toISOString().slice(0, 10);
  }

  const when = (text) => (text == null ? '' : h`<time datetime="${text}" title="${text}">${ago(text)}</time>`);

  const PLURALS = { capability: 'capabilities', repository: 'repositories' };
  const plural = (n, word, many) => n + ' ' + (n === 1 ? word : many || PLURALS[word] || word + 's');

  const short = (commit) => (commit ? String(commit).slice(0, 7) : '');

  const projectHash = (id) => '#/projects/' + enc(id);
  const capabilityHash = (type, id) => '#/capabilities/' + enc(type) + '/' + enc(id);
  const projectLink = (id, name) => h`<a href="${projectHash(id)}">${name}</a>`;
  const capabilityLink = (type, id) => h`<a class="cap" href="${capabilityHash(type, id)}">${id}</a>`;

  // The escaped text with a line-break opportunity after every "/".
  const breakable = (text) => raw(escapeText(text == null ? '' : text).replace(/\//g, '/<wbr>'));

  function projectPath(repository, path) {
    const text = path && path !== '.' ? repository + ' · ' + path : repository;
    return h`<div class="path">${breakable(text)}</div>`;
  }

  const tags = (ids) => h`<span class="tags">${(ids || []).map((id) => h`<span class="tag">${hname(id)}</span>`)}</span>`;
  const typeBadge = (type) => h`<span class="badge">${type}</span>`;
  const pill = (tone, label) => h`<span class="pill ${tone}">${label}</span>`;

  function projectPill(status) {
    if (status === 'ok') return pill('ok', 'ok');
    if (status === 'drift') return pill('bad', 'drift');
    if (status === 'gap') return pill('warn', 'policy gap');
    if (status === 'outdated') return pill('warn', 'outdated');
    return pill('muted', status);
  }

  function rowPills(status, outdated) {
    const pills = [];
    if (status === 'unknown') pills.push(pill('muted', 'not checked'));
    else if (status !== 'ok') pills.push(pill('bad', status));
    if (outdated) pills.push(pill('warn', 'outdated'));
    if (!pills.length) pills.push(pill('ok', 'ok'));
    return h`<span class="pills">${pills}</span>`;
  }

  // A panel without title and meta has no head line.
  const panel = (title, meta, body) =>
    h`<section class="panel">${
      title || meta
        ? h`<div class="panel-head"><h2>${title}</h2>${meta ? h`<span class="meta">${meta}</span>` : ''}</div>`
        : ''
    }<div class="panel-body">${body}</div></section>`;

  const heading = (title, subtitle, right) =>
    h`<div class="heading"><div class="heading-main"><h1>${title}</h1>${
      subtitle ? h`<div class="subtitle">${subtitle}</div>` : ''
    }</div>${right ? h`<div class="heading-right">${right}</div>` : ''}</div>`;

  const note = (content) => h`<p class="note">${content}</p>`;
  const command = (text) => h`<pre class="cmd"><span class="prompt">$ </span>${text}</pre>`;
  const columns = (left, right, wideLeft) =>
    h`<div class="${wideLeft ? 'cols wide-left' : 'cols'}"><div class="col">${left}</div><div class="col">${right}</div></div>`;
  const crumbs = (href, label, current) => h`<nav class="crumbs"><a href="${href}">${label}</a> / ${current}</nav>`;

  // heads: [{label, num}]; rows: [{href?, cells: [...]}]. A row with a
  // target is clickable as a whole. A card table stacks each row as a card
  // at phone width, every cell after the first under its column name.
  function table(heads, rows, options) {
    const cards = options && options.cards;
    const head = heads.length
      ? h`<thead><tr>${heads.map((c) => h`<th class="${c.num ? 'num' : ''}">${c.label}</th>`)}</tr></thead>`
      : '';
    const body = rows.map(
      (row) =>
        h`<tr class="${[row.href ? 'link' : '', row.cls || ''].join(' ').trim()}"${
          row.href ? h` data-href="${row.href}"` : ''
        }>${row.cells.map((cell, i) => {
          const column = heads[i] || {};
          const label = cards && i > 0 && column.label ? h` data-label="${column.label}"` : '';
          // One element per cell keeps a card's label column beside its value.
          return cards
            ? h`<td class="${column.num ? 'num' : ''}"${label}><div>${cell}</div></td>`
            : h`<td class="${column.num ? 'num' : ''}"${label}>${cell}</td>`;
        })}</tr>`,
    );
    return h`<div class="scroll"><table class="${cards ? 'cards' : ''}">${head}<tbody>${body}</tbody></table></div>`;
  }
  const scrollTable = (heads, rows) => table(heads, rows, { cards: false });
  const cardTable = (heads, rows) => table(heads, rows, { cards: true });
  const cols = (...labels) => labels.map((label) => (typeof label === 'string' ? { label } : label));

  const facts = (pairs) => h`<dl class="facts">${pairs.map(([term, value]) => h`<dt>${term}</dt><dd>${value}</dd>`)}</dl>`;

  function emptyConsole() {
    return h`<div class="empty"><h2>No reports yet</h2>
<p>Each project sends a report with the command below. A project appears here after its first accepted report. <b>--all</b> reports every folder with a vorn.lock under the current one, so each app in a monorepo becomes its own project.</p>
${command('vorn console publish --server ' + location.origin)}
<p>From GitHub Actions the job publishes without a secret. The <a href="${DOCS_URL}" rel="noreferrer" target="_blank">console documentation</a> shows the workflow and the API key setup for other CI systems.</p></div>`;
  }

  // ---- Events ------------------------------------------------------------

  function eventText(e) {
    const id = h`<b>${e.capabilityId}</b>`;
    const on = e.target
      ? ' on ' +
        String(e.target)
          .split(', ')
          .map(hname)
          .join(', ')
      : '';
    const forTarget = e.target ? ' for ' + hname(e.target) : '';
    switch (e.kind) {
      case 'capability_added':
        return h`${id} added${
          e.capabilityType ? ' (' + e.capabilityType + (e.detail ? ' ' + e.detail : '') + ')' : ''
        }${on}`;
      case 'capability_removed':
        return h`${id} removed${on}`;
      case 'version_changed':
        return h`${id} ${e.detail || 'changed'}${on}`;
      case 'target_added':
        return h`${id} now installed${forTarget}`;
      case 'target_removed':
        return h`${id} no longer installed${forTarget}`;
      case 'drift_detected':
        return h`${id} differs from vorn.lock${e.detail ? ' (' + e.detail + ')' : ''}${on}`;
      case 'drift_cleared':
        return h`${id} matches vorn.lock again${on}`;
      case 'policy_gap_added':
        return h`${id} ${e.detail || 'rule'} recorded as not enforced${on}`;
      case 'policy_gap_closed':
        return h`${id} ${e.detail || 'rule'} is enforced again${on}`;
      case 'project_first_seen':
        return h`First report from <code>${e.repository}${e.path && e.path !== '.' ? ' ' + e.path : ''}</code>`;
      default:
        return h`${e.kind}`;
    }
  }

  function eventList(events, withProjects) {
    if (!events || !events.length) return note('No events match.');
    const items = events.map((e) => {
      const tone = own(EVENT_MARK, e.kind) ? EVENT_MARK[e.kind] : 'neutral';
      const project = withProjects
        ? h`${projectLink(e.projectId, e.projectName || 'project ' + e.projectId)} · `
        : '';
      const commit = e.commit ? h` · commit <code>${short(e.commit)}</code>` : '';
      return h`<li><span class="ev-time">${when(e.occurredAt)}</span><span class="mark ${tone}"></span><div class="ev-body"><div class="ev-text">${eventText(
        e,
      )}</div><div class="ev-meta">${project}<code>${e.kind}</code>${commit}</div></div></li>`;
    });
    return h`<ol class="events">${items}</ol>`;
  }

  // ---- Views -------------------------------------------------------------

  async function dashboardView(ctx) {
    const projects = ctx.projects.projects || [];
    const summary = ctx.projects.summary || {};
    const head = heading('Dashboard', 'Every project that has published a report to this console, and what changed recently.');
    if (!projects.length) return h`${head}${emptyConsole()}`;
    const page = await api('/events?limit=6');

    const figure = (value, label, tone) =>
      h`<div class="figure"><div class="value ${value ? tone || '' : ''}">${value}</div><div class="label">${label}</div></div>`;
    const strip = h`<div class="strip" role="group" aria-label="Summary">${[
      figure(
        summary.projects,
        plural(summary.projects, 'project') + ' in ' + plural(summary.repositories, 'repository', 'repositories'),
      ),
      figure(summary.capabilities, 'distinct capabilities'),
      figure(summary.harnesses, 'harnesses in use'),
      figure(summary.driftCount, 'edited by hand (drift)', 'bad'),
      figure(summary.outdatedCount, 'behind the newest version', 'warn'),
      figure(summary.policyGapCount, 'policy rules not enforced', 'warn'),
    ]}</div>`;

    const attention = projects.filter((p) => p.status !== 'ok');
    const reasons = (p) => {
      const out = [];
      if (p.driftCount) out.push(plural(p.driftCount, 'capability') + ' edited by hand');
      if (p.policyGapCount) out.push(plural(p.policyGapCount, 'policy rule') + ' not enforced');
      if (p.outdatedCount) out.push(plural(p.outdatedCount, 'capability') + ' behind the newest version');
      return out.join('; ');
    };
    const attentionBody = attention.length
      ? scrollTable(
          cols('Project', 'Status', 'Why'),
          attention.map((p) => ({
            href: projectHash(p.id),
            cells: [
              h`${projectLink(p.id, p.name)}${projectPath(p.repository, p.path)}`,
              projectPill(p.status),
              h`<span class="dim">${reasons(p)}</span>`,
            ],
          })),
        )
      : note('Every project matches its lockfile, is on the newest version it was checked against, and enforces every policy rule.');
    const left = panel('Needs attention', attention.length + ' of ' + projects.length + ' projects', attentionBody);
    const right = panel(
      'Recent changes',
      '',
      h`${eventList(page.events, true)}<div class="bar"><a class="btn" href="#/audit">All events</a></div>`,
    );
    const callout = h`<div class="callout"><p>To add a project, run publish in its folder. <b>--all</b> sends one report for every folder with a vorn.lock, so each app in a monorepo shows up as its own project.</p>${command(
      'vorn console publish --all',
    )}</div>`;
    return h`${head}${strip}${columns(left, right)}${callout}`;
  }

  async function projectsView(ctx) {
    const projects = ctx.projects.projects || [];
    if (!projects.length) return h`${heading('Projects', 'A project is one folder with a vorn.lock.')}${emptyConsole()}`;
    const rows = projects.map((p) => ({
      href: projectHash(p.id),
      cells: [
        h`${projectLink(p.id, p.name)}${projectPath(p.repository, p.path)}`,
        tags(p.harnesses),
        p.capabilityCount,
        h`${when(p.lastReportAt)}<div class="dim small">${p.branch || 'no branch'}${
          p.commit ? ' @ ' + short(p.commit) : ''
        }${p.dirty ? ' · uncommitted changes' : ''}</div>`,
        projectPill(p.status),
      ],
    }));
    return h`${heading(
      'Projects',
      'A project is one folder with a vorn.lock. A monorepo publishes one project per app.',
    )}${panel(
      '',
      '',
      scrollTable(cols('Project', 'Harnesses', { label: 'Capabilities', num: true }, 'Last report', 'Status'), rows),
    )}`;
  }

  // Rows that agree in everything but their target become one row listing
  // every target, placed where its first row was.
  function groupCapabilityRows(rows) {
    const groups = [];
    const index = new Map();
    for (const row of rows || []) {
      const key = JSON.stringify([row.type, row.id, row.version, row.status, !!row.outdated, row.latest, row.source]);
      let group = index.get(key);
      if (!group) {
        group = Object.assign({}, row, { targets: [] });
        index.set(key, group);
        groups.push(group);
      }
      group.targets.push(row.target);
    }
    return groups;
  }

  async function projectView(ctx) {
    const id = enc(Number(ctx.route.segments[1]));
    const [detail, history, page] = await together([
      api('/projects/' + id),
      api('/projects/' + id + '/reports'),
      api('/events?project=' + id + '&limit=30'),
    ]);
    const p = detail.project || {};
    const title = h`${crumbs('#/projects', 'Projects', p.name)}${heading(p.name, projectPath(p.repository, p.path), projectPill(p.status))}`;

    const rows = groupCapabilityRows(detail.capabilities).map((c) => ({
      cells: [
        capabilityLink(c.type, c.id),
        typeBadge(c.type),
        h`<span class="mono">${c.version}</span>${
          c.outdated && c.latest ? h`<div class="dim small">newest ${c.latest}</div>` : ''
        }`,
        tags(c.targets),
        rowPills(c.status, c.outdated),
      ],
    }));
    const capabilities = panel(
      'Capabilities',
      'from vorn.lock' + (p.commit ? ' at ' + short(p.commit) : ''),
      rows.length ? cardTable(cols('Capability', 'Type', 'Version', 'Harnesses', 'Status'), rows) : note('No capability is installed.'),
    );

    const latest = panel(
      'Latest report',
      '',
      facts([
        ['Received', when(p.lastReportAt)],
        ['Branch', h`<span class="mono">${p.branch || 'none'}</span>`],
        ['Commit', h`<span class="mono">${p.commit || 'none'}</span>`],
        ['Working tree', p.dirty ? 'uncommitted changes' : 'clean'],
        ['Harnesses', (p.harnesses || []).map(hname).join(', ')],
        ['Reports stored', p.reportCount],
      ]),
    );
    const gaps = detail.policyGaps || [];
    const gapPanel = gaps.length
      ? panel(
          'Policy rules not enforced',
          '',
          scrollTable(
            [],
            gaps.map((g) => ({
              cells: [
                h`<b>${g.policy}</b> rule ${g.rule} on ${hname(g.target)}<div class="dim small">${g.description}</div>`,
                h`<span class="dim">${g.reason}</span>`,
              ],
            })),
          ),
        )
      : '';
    const reports = history.reports || [];
    const historyPanel = panel(
      'Report history',
      reports.length + ' stored',
      scrollTable(
        cols('Received', 'Commit', 'Branch', 'Vorn'),
        reports.slice(0, 10).map((r) => ({
          cells: [
            when(r.receivedAt),
            h`<span class="mono">${short(r.commit)}</span>`,
            h`<span class="mono">${r.branch || ''}</span>`,
            h`<span class="mono">${r.vornVersion}</span>`,
          ],
        })),
      ),
    );
    const right = h`<div class="stack">${latest}${gapPanel}${panel('Timeline', '', eventList(page.events, false))}${historyPanel}</div>`;
    return h`${title}${columns(capabilities, right, true)}`;
  }

  const versionTags = (versions) =>
    h`<span class="tags">${(versions || []).map((v) => h`<span class="tag mono">${v.version} × ${v.projects}</span>`)}</span>`;
  const mixedPill = (mixed) => (mixed ? pill('warn', 'mixed') : '');

  async function capabilitiesView(ctx) {
    const filter = ctx.route.query.get('type') || '';
    const list = await api('/capabilities' + (filter ? '?type=' + enc(filter) : ''));
    const subtitle = 'Every capability across projects, with the versions in use.';
    if (!(ctx.projects.projects || []).length) return h`${heading('Capabilities', subtitle)}${emptyConsole()}`;
    const chip = (value, label, href) =>
      h`<a class="${value === filter ? 'chip-filter on' : 'chip-filter'}" href="${href}"${
        value === filter ? raw(' aria-current="true"') : ''
      }>${label}</a>`;
    const chips = h`<div class="chips" role="group" aria-label="Filter by type">${chip('', 'All types', '#/capabilities')}${(
      list.types || []
    ).map((type) => chip(type, type, '#/capabilities?type=' + enc(type)))}</div>`;
    const capabilities = list.capabilities || [];
    const body = capabilities.length
      ? scrollTable(
          cols('Capability', 'Type', 'Versions in use', { label: 'Projects', num: true }, 'Used in'),
          capabilities.map((c) => ({
            href: capabilityHash(c.type, c.id),
            cells: [
              capabilityLink(c.type, c.id),
              typeBadge(c.type),
              h`${versionTags(c.versions)} ${mixedPill(c.mixed)}`,
              c.projectCount,
              h`<span class="dim">${(c.projects || []).map((p) => p.name).join(', ')}</span>`,
            ],
          })),
        )
      : note('No capability of this type is in use.');
    return h`${heading('Capabilities', subtitle, chips)}${panel('', '', body)}`;
  }

  async function capabilityView(ctx) {
    const type = ctx.route.segments[1];
    const id = ctx.route.segments[2];
    const [detail, page] = await together([
      api('/capabilities/' + enc(type) + '/' + enc(id)),
      api('/events?capability=' + enc(id) + '&limit=30'),
    ]);
    const events = (page.events || []).filter((e) => e.capabilityType === type);
    const title = h`${crumbs('#/capabilities', 'Capabilities', id)}${heading(
      id,
      h`${typeBadge(type)} used in ${plural(detail.projectCount, 'project')}`,
      h`${versionTags(detail.versions)} ${mixedPill(detail.mixed)}`,
    )}`;
    const usage = scrollTable(
      cols('Project', 'Harness', 'Version', 'Status'),
      (detail.usage || []).map((u) => ({
        cells: [
          h`${projectLink(u.projectId, u.name)}${projectPath(u.repository, u.path)}`,
          hname(u.target),
          h`<span class="mono">${u.version}</span>${
            u.outdated && u.latest ? h`<div class="dim small">newest ${u.latest}</div>` : ''
          }<div class="path">${breakable(u.source)}</div>`,
          rowPills(u.status, u.outdated),
        ],
      })),
    );
    return h`${title}${columns(panel('Where it is used', '', usage), panel('History', '', eventList(events, true)))}`;
  }

  async function harnessesView() {
    const matrix = await api('/harnesses');
    const subtitle = 'Which projects install capabilities for which harness. A number is the count of capabilities installed there.';
    const projects = matrix.projects || [];
    if (!projects.length) return h`${heading('Harnesses', subtitle)}${emptyConsole()}`;
    const harnesses = matrix.harnesses || [];
    const cell = (count) =>
      count ? h`<span class="count">${count}</span>` : raw('<span class="none" role="img" aria-label="none">·</span>');
    const rows = projects.map((p) => ({
      href: projectHash(p.id),
      cells: [
        h`${projectLink(p.id, p.name)}${projectPath(p.repository, p.path)}`,
        ...harnesses.map((id) => cell(own(p.counts, id) ? p.counts[id] : 0)),
      ],
    }));
    rows.push({
      cls: 'totals',
      cells: [
        h`<span class="dim">Projects</span>`,
        ...harnesses.map((id) => (own(matrix.totals, id) ? matrix.totals[id] : 0)),
      ],
    });
    const heads = [{ label: 'Project' }, ...harnesses.map((id) => ({ label: hname(id), num: true }))];
    return h`${heading('Harnesses', subtitle)}${panel('', '', scrollTable(heads, rows))}`;
  }

  function gapsTable(gaps) {
    if (!gaps.length) return note('Every rule of every installed policy is enforced.');
    return scrollTable(
      cols('Project', 'Policy and rule', 'Harness', 'Reason'),
      gaps.map((g) => ({
        href: projectHash(g.projectId),
        cells: [
          projectLink(g.projectId, g.name),
          h`<b>${g.policy}</b> rule ${g.rule}<div class="dim small">${g.description}</div>`,
          hname(g.target),
          h`<span class="dim">${g.reason}</span>`,
        ],
      })),
    );
  }

  function policyPanel(policy) {
    const versions = (policy.versions || []).map((v) => v.version + ' × ' + v.projects).join(', ');
    const rows = (policy.usage || []).map((u) => ({
      cells: [
        h`${projectLink(u.id, u.name)}${u.gapCount ? h` ${pill('warn', plural(u.gapCount, 'gap'))}` : ''}`,
        h`<span class="mono">${u.version}</span>${u.outdated ? h` ${pill('warn', 'outdated')}` : ''}${
          u.outdated && u.latest ? h`<div class="dim small">newest ${u.latest}</div>` : ''
        }`,
        tags(u.targets),
      ],
    }));
    return panel(policy.id, h`${mixedPill(policy.mixed)} ${versions}`, scrollTable(cols('Project', 'Version', 'Harnesses'), rows));
  }

  async function policiesView(ctx) {
    const view = await api('/policies');
    const subtitle = 'Which projects carry which policies, and every rule a harness does not enforce.';
    if (!(ctx.projects.projects || []).length) return h`${heading('Policies', subtitle)}${emptyConsole()}`;
    const gaps = panel(
      'Rules not enforced',
      'recorded with --accept-unenforced; vorn check --strict fails on these',
      gapsTable(view.gaps || []),
    );
    const policies = view.policies || [];
    const left = policies.length
      ? policies.map(policyPanel)
      : panel('Policies', '', note('No project has installed a policy.'));
    const without = view.projectsWithoutPolicy || [];
    const right = panel(
      'Projects without a policy',
      String(without.length),
      without.length
        ? scrollTable(
            [],
            without.map((p) => ({
              cells: [h`${projectLink(p.id, p.name)}${projectPath(p.repository, p.path)}`, tags(p.harnesses)],
            })),
          )
        : note('Every project carries a policy.'),
    );
    return h`${heading('Policies', subtitle)}${gaps}${columns(h`<div class="stack">${left}</div>`, right)}`;
  }

  const AUDIT_FILTERS = ['project', 'capability', 'kind', 'since'];

  // The Audit fragment of `query` (a URLSearchParams), keys in their order.
  function auditHash(query) {
    const text = queryText(Array.from(query.entries()));
    return '#/audit' + (text ? '?' + text : '');
  }

  async function auditView(ctx) {
    const q = ctx.route.query;
    const pairs = [];
    for (const key of AUDIT_FILTERS) if (q.get(key)) pairs.push([key, q.get(key)]);
    if (q.get('before')) pairs.push(['before', q.get('before')]);
    pairs.push(['limit', String(AUDIT_PAGE)]);
    const page = await api('/events?' + queryText(pairs));

    const selected = (key, value) => (String(value) === (q.get(key) || '') ? raw(' selected') : '');
    const projectOptions = (ctx.projects.projects || []).map(
      (p) => h`<option value="${p.id}"${selected('project', p.id)}>${p.name} (${p.repository})</option>`,
    );
    const kindOptions = (page.kinds || []).map(
      (kind) => h`<option value="${kind}"${selected('kind', kind)}>${String(kind).replace(/_/g, ' ')}</option>`,
    );
    const filters = h`<div class="filters">
<label class="field"><span>Project</span><select data-filter="project"><option value=""${selected('project', '')}>All projects</option>${projectOptions}</select></label>
<label class="field"><span>Event</span><select data-filter="kind"><option value=""${selected('kind', '')}>All events</option>${kindOptions}</select></label>
<label class="field"><span>Capability</span><input type="text" data-filter="capability" placeholder="capability id" value="${q.get('capability') || ''}"></label>
<label class="field"><span>Since</span><input type="date" data-filter="since" value="${q.get('since') || ''}"></label>
</div>`;
    const events = page.events || [];
    const list = events.length ? eventList(events, true) : note('No events match these filters.');

    let pager = '';
    if (q.get('before') || page.nextBefore != null) {
      const newer = new URLSearchParams(q);
      newer.delete('before');
      const older = new URLSearchParams(q);
      if (page.nextBefore != null) older.set('before', String(page.nextBefore));
      pager = h`<div class="bar pager">${
        q.get('before') ? h`<a class="btn" href="${auditHash(newer)}">Newest events</a>` : ''
      }${page.nextBefore != null ? h`<a class="btn" href="${auditHash(older)}">Older events</a>` : ''}</div>`;
    }
    return h`${heading(
      'Audit',
      'Computed from consecutive reports of each project. Every event names the commit it came from.',
    )}${panel('', '', h`${filters}${list}${pager}`)}`;
  }

  // A filter control of the Audit view changed: its key takes the value (or
  // goes when empty) and the page returns to the newest events.
  function auditFilterChanged(control) {
    const route = parseRoute(location.hash);
    const query = route.query;
    const key = control.dataset.filter;
    if (control.value) query.set(key, control.value);
    else query.delete(key);
    query.delete('before');
    location.hash = auditHash(query);
  }

  async function settingsView(ctx) {
    const settings = ctx.settings;
    const server = settings.server || {};
    const left = panel(
      'Server',
      '',
      facts([
        ['Address', server.address ? h`<span class="mono">${server.address}</span>` : ''],
        ['Access', server.loopback ? 'local, only this machine can connect' : 'reachable from the network'],
        [
          'Viewing',
          !server.loopback && server.publicRead
            ? 'no sign-in; put a reverse proxy that authenticates people in front'
            : 'no sign-in',
        ],
        [
          'Publishing',
          server.publishRequiresAuth ? 'needs a key or a trusted GitHub Actions token' : 'open to anyone who can connect',
        ],
        ['Data', server.demo ? 'generated sample data' : 'console.sqlite'],
        ['Version', h`<span class="mono">${server.version}</span>`],
      ]),
    );
    const trusts = settings.trusts || [];
    const trustPanel = panel(
      'Trusts',
      'GitHub Actions',
      trusts.length
        ? scrollTable(
            cols('Provider', 'Owner'),
            trusts.map((t) => ({ cells: [t.provider, h`<span class="mono">${t.owner}</span>`] })),
          )
        : note('None. Start the console with --trust github:<owner> to accept publishing from that owner\'s GitHub Actions jobs.'),
    );
    const audience = server.audience
      ? panel('OIDC audience', '', h`<span class="mono">${server.audience}</span>`)
      : '';
    const keys = settings.keys || [];
    const keyPanel = panel(
      'API keys',
      'names only',
      keys.length
        ? scrollTable(
            cols('Name', 'Repository', 'Created', 'Last used'),
            keys.map((k) => ({
              cells: [
                h`<span class="mono">${k.name}</span>`,
                k.repository ? breakable(k.repository) : 'any',
                when(k.createdAt),
                k.lastUsedAt ? when(k.lastUsedAt) : 'never',
              ],
            })),
          )
        : note('None. Create one with vorn console key create <name>.'),
    );
    return h`${heading(
      'Settings',
      'Read only. Trusts and keys are set with vorn console serve and vorn console key on the host that runs the console.',
    )}${columns(left, h`<div class="stack">${trustPanel}${audience}${keyPanel}</div>`)}`;
  }

  function notFoundView() {
    return h`${heading('Not found')}${note(h`<a href="#/">Back to the Dashboard</a>`)}`;
  }

  function chooseView(route) {
    const name = viewName(route);
    const segments = route.segments;
    if (name === 'dashboard') return dashboardView;
    if (name === 'projects') return segments.length > 1 ? projectView : projectsView;
    if (name === 'capabilities') return segments.length > 2 ? capabilityView : capabilitiesView;
    if (name === 'harnesses') return harnessesView;
    if (name === 'policies') return policiesView;
    if (name === 'audit') return auditView;
    if (name === 'settings') return settingsView;
    return notFoundView;
  }

  // ---- Chrome ------------------------------------------------------------

  function renderChrome(settings, projects, route) {
    const server = settings.server || {};
    const summary = projects.summary || {};
    const access = server.loopback
      ? 'local, only this machine can connect'
      : server.publishRequiresAuth
        ? 'publishing requires authentication'
        : 'publishing is not authenticated';
    byId('server').innerHTML = toHtml(
      h`<span class="dot"></span><code>${server.address || location.host}</code><span class="wide"> · ${access}</span>`,
    );
    byId('demo-chip').hidden = server.demo !== true;
    byId('last-report').innerHTML = toHtml(
      summary.lastReportAt ? h`Last report ${when(summary.lastReportAt)}` : 'No reports yet',
    );
    const current = viewName(route);
    const counts = {
      projects: summary.projects,
      capabilities: summary.capabilities,
      policies: summary.policyGapCount,
    };
    const links = NAV.map((item) => {
      const count = own(counts, item.view) ? counts[item.view] : 0;
      const badge = count ? h`<span class="${item.view === 'policies' ? 'count-nav bad' : 'count-nav'}">${count}</span>` : '';
      return h`<a href="${item.href}"${item.view === current ? raw(' aria-current="page"') : ''}><span>${item.label}</span>${badge}</a>`;
    });
    byId('nav').innerHTML = toHtml(
      h`${links}<div class="nav-hint wide"><hr>Reports arrive when a project runs<br><code>vorn console publish</code></div>`,
    );
  }

  // ---- Render cycle ------------------------------------------------------

  let renderToken = 0;
  let lastSegments = null;

  function afterDraw(route) {
    const key = JSON.stringify(route.segments);
    if (lastSegments !== null && key !== lastSegments) window.scrollTo(0, 0);
    lastSegments = key;
  }

  async function render() {
    const token = ++renderToken;
    const route = parseRoute(location.hash);
    const main = byId('main');
    try {
      const [settings, projects] = await Promise.all([api('/settings'), api('/projects')]);
      if (token !== renderToken) return;
      renderChrome(settings, projects, route);
      const view = await chooseView(route)({ settings, projects, route });
      if (token !== renderToken) return;
      main.innerHTML = toHtml(h`<div class="view">${view}</div>`);
      document.title = viewTitle(route) + ' - Vorn Console';
    } catch (error) {
      if (token !== renderToken) return;
      const message = error && error.message ? error.message : String(error);
      main.innerHTML = toHtml(
        h`<div class="view">${heading('Something went wrong')}<div class="alert" role="alert">${message}</div></div>`,
      );
    }
    afterDraw(route);
  }

  // ---- Theme -------------------------------------------------------------

  function storedTheme() {
    try {
      const value = window.localStorage.getItem(THEME_KEY);
      return value === 'light' || value === 'dark' ? value : null;
    } catch (e) {
      return null;
    }
  }

  function setTheme(theme) {
    document.documentElement.dataset.theme = theme;
    try {
      window.localStorage.setItem(THEME_KEY, theme);
    } catch (e) {
      // Storage is optional: the choice holds for this page only.
    }
  }

  function currentTheme() {
    const theme = document.documentElement.dataset.theme;
    if (theme === 'light' || theme === 'dark') return theme;
    return window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
  }

  // ---- Start -------------------------------------------------------------

  const initial = storedTheme();
  if (initial) document.documentElement.dataset.theme = initial;

  byId('theme-btn').addEventListener('click', () => setTheme(currentTheme() === 'dark' ? 'light' : 'dark'));

  document.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (!target || target.closest('a, button, input, select, label')) return;
    const row = target.closest('tr[data-href]');
    if (row) location.hash = row.dataset.href;
  });

  byId('main').addEventListener('change', (event) => {
    const control = event.target instanceof Element ? event.target.closest('[data-filter]') : null;
    if (control) auditFilterChanged(control);
  });

  window.addEventListener('hashchange', render);
  render();
})();
