// The script of quillon's report pages. It reads the report's data from the
// page's JSON block and draws the report that the data names (scan,
// inventory, audit, diff): charts as plain SVG, tables that filter and sort
// and that make only the rows in view, so that a report of 100,000 rows
// opens at once. Every name in the data is shown as text (textContent),
// never read as markup; the data gives names in the form the text output
// shows them, escaped where they are not UTF-8.
(function () {
  'use strict';

  var SVG = 'http://www.w3.org/2000/svg';
  var data = JSON.parse(document.getElementById('report-data').textContent);
  var main = document.getElementById('report');
  main.textContent = '';

  // ---- Elements ------------------------------------------------------------

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  function svgEl(tag, attributes, text) {
    var node = document.createElementNS(SVG, tag);
    for (var key in attributes) node.setAttribute(key, String(attributes[key]));
    if (text !== undefined) node.textContent = String(text);
    return node;
  }

  function section(title) {
    var node = el('section', 'part');
    node.appendChild(el('h2', null, title));
    main.appendChild(node);
    return node;
  }

  // The place of each column in a row, by name.
  var at = {};
  data.columns.forEach(function (name, i) { at[name] = i; });
  function field(row, name) { return at[name] === undefined ? null : row[at[name]]; }

  function number(value) { return value === null || value === undefined ? '' : Number(value).toLocaleString('en'); }

  function bytes(value) {
    if (value === null || value === undefined) return '';
    var units = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];
    var n = Number(value), unit = 0;
    while (n >= 1024 && unit < units.length - 1) { n /= 1024; ++unit; }
    return (unit === 0 ? String(n) : n.toFixed(1)) + ' ' + units[unit];
  }

  function shortened(text, most) { return text.length <= most ? text : text.slice(0, most - 1) + '\u2026'; }

  // The directory of a path as the report shows it: all before its last '/'.
  function directoryOf(path) {
    if (path === null || path === undefined) return '';
    var end = path.lastIndexOf('/');
    return end <= 0 ? (end === 0 ? '/' : '.') : path.slice(0, end);
  }

  // Where each group starts, for bars by directory: the directories' common
  // part and the next part of each, so that a tree given as one path shows
  // its first level.
  function directoryGroups(paths) {
    var common = null;
    paths.forEach(function (path) {
      var parts = directoryOf(path).split('/');
      if (common === null) { common = parts; return; }
      var n = 0;
      while (n < common.length && n < parts.length && common[n] === parts[n]) ++n;
      common.length = n;
    });
    common = common || [];
    return function (path) {
      var parts = directoryOf(path).split('/');
      return parts.slice(0, Math.min(parts.length, common.length + 1)).join('/') || '/';
    };
  }

  // ---- Charts ----------------------------------------------------------------

  // Horizontal bars, one a group, each stacked from its classes' values.
  // groups: [{label, values: {class: number}}]; classes: [{key, label}].
  function stackedBars(title, groups, classes, format) {
    var figure = el('figure', 'chart');
    figure.appendChild(el('figcaption', null, title));
    var labelWidth = 260, barWidth = 520, rowHeight = 22, top = 4;
    var width = labelWidth + barWidth + 110;
    var height = top + groups.length * rowHeight + 4;
    var chart = svgEl('svg', {width: width, height: height, viewBox: '0 0 ' + width + ' ' + height, role: 'img'});
    var most = 0;
    groups.forEach(function (group) {
      var total = 0;
      classes.forEach(function (c) { total += group.values[c.key] || 0; });
      group.total = total;
      most = Math.max(most, total);
    });
    groups.forEach(function (group, i) {
      var y = top + i * rowHeight;
      var row = svgEl('g', {'class': 'bar-row'});
      var label = svgEl('text', {x: labelWidth - 8, y: y + 15, 'text-anchor': 'end', 'class': 'bar-label'},
                        shortened(group.label, 40));
      label.appendChild(svgEl('title', {}, group.label));
      row.appendChild(label);
      var x = labelWidth;
      classes.forEach(function (c) {
        var value = group.values[c.key] || 0;
        if (value === 0 || most === 0) return;
        var w = Math.max(1, value / most * barWidth);
        var bar = svgEl('rect', {x: x, y: y + 3, width: w, height: rowHeight - 6, 'class': 'fill-' + c.key});
        bar.appendChild(svgEl('title', {}, group.label + ': ' + format(value) + ' ' + c.label));
        row.appendChild(bar);
        x += w;
      });
      row.appendChild(svgEl('text', {x: x + 6, y: y + 15, 'class': 'bar-value'}, format(group.total)));
      chart.appendChild(row);
    });
    figure.appendChild(chart);
    figure.appendChild(legend(classes));
    return figure;
  }

  function legend(classes) {
    var list = el('ul', 'legend');
    classes.forEach(function (c) {
      var item = el('li');
      item.appendChild(el('span', 'swatch fill-' + c.key));
      item.appendChild(document.createTextNode(c.label));
      list.appendChild(item);
    });
    return list;
  }

  // The groups of `rows` by `keyOf`, each with its classes' counts (and,
  // with `sizeOf`, bytes); the largest `most` by files, the rest as one.
  function groupRows(rows, keyOf, classOf, sizeOf, most, others) {
    var byKey = new Map();
    rows.forEach(function (row) {
      var key = keyOf(row);
      var group = byKey.get(key);
      if (!group) { group = {label: key, files: {}, bytes: {}, count: 0}; byKey.set(key, group); }
      var c = classOf(row);
      group.files[c] = (group.files[c] || 0) + 1;
      if (sizeOf) group.bytes[c] = (group.bytes[c] || 0) + (sizeOf(row) || 0);
      ++group.count;
    });
    var groups = Array.from(byKey.values()).sort(function (a, b) {
      return b.count - a.count || (a.label < b.label ? -1 : a.label > b.label ? 1 : 0);
    });
    if (groups.length > most) {
      var rest = {label: (groups.length - most + 1) + ' ' + others, files: {}, bytes: {}, count: 0};
      groups.slice(most - 1).forEach(function (group) {
        for (var k in group.files) rest.files[k] = (rest.files[k] || 0) + group.files[k];
        for (var b in group.bytes) rest.bytes[b] = (rest.bytes[b] || 0) + group.bytes[b];
        rest.count += group.count;
      });
      groups = groups.slice(0, most - 1).concat([rest]);
    }
    return groups;
  }

  // ---- Tables ----------------------------------------------------------------

  // A table of `rows` that makes only the rows in view. columns: [{label,
  // value(row), kind: 'text' | 'number' | 'bytes' | 'share', sort(row)}];
  // filters: [{label, kind: 'select' | 'text', options, test(row, value)}].
  function Table(id, columns, rows, options) {
    options = options || {};
    var rowHeight = 24, overscan = 12;
    var wrap = el('div', 'table-wrap');
    wrap.id = id;
    var controls = el('div', 'controls');
    var shown = el('span', 'shown');
    var filterValues = [];
    (options.filters || []).forEach(function (filter, i) {
      var label = el('label', null, filter.label + ' ');
      var input;
      if (filter.kind === 'select') {
        input = el('select');
        [['', 'all']].concat(filter.options.map(function (o) { return [o, o]; })).forEach(function (o) {
          var option = el('option', null, o[1]);
          option.value = o[0];
          input.appendChild(option);
        });
        input.addEventListener('change', function () { filterValues[i] = input.value; refilter(); });
      } else {
        input = el('input');
        input.type = 'search';
        input.placeholder = filter.placeholder || '';
        input.addEventListener('input', function () { filterValues[i] = input.value.toLowerCase(); refilter(); });
      }
      input.name = filter.name;
      input.className = 'filter filter-' + filter.name;
      filterValues[i] = '';
      label.appendChild(input);
      controls.appendChild(label);
    });
    controls.appendChild(shown);
    wrap.appendChild(controls);

    var scroller = el('div', 'scroller');
    var table = el('table', 'rows');
    var head = el('thead');
    var headRow = el('tr');
    var sortColumn = -1, sortDown = false;
    columns.forEach(function (column, i) {
      var th = el('th', 'col-' + (column.kind || 'text'), column.label);
      th.setAttribute('data-column', column.name || column.label);
      th.setAttribute('aria-sort', 'none');
      th.tabIndex = 0;
      th.title = 'Sort by ' + column.label;
      var sort = function () {
        sortDown = sortColumn === i ? !sortDown : false;
        sortColumn = i;
        Array.prototype.forEach.call(headRow.children, function (other, k) {
          other.setAttribute('aria-sort', k !== i ? 'none' : sortDown ? 'descending' : 'ascending');
        });
        resort();
      };
      th.addEventListener('click', sort);
      th.addEventListener('keydown', function (event) { if (event.key === 'Enter') sort(); });
      headRow.appendChild(th);
    });
    head.appendChild(headRow);
    table.appendChild(head);
    var body = el('tbody');
    table.appendChild(body);
    scroller.appendChild(table);
    wrap.appendChild(scroller);

    var all = rows.map(function (row, i) { return i; });
    var view = all;
    var lowered = new Map();  // column values in lower case, made once for text filters

    function matches(row) {
      var filters = options.filters || [];
      for (var i = 0; i < filters.length; ++i) {
        if (filterValues[i] !== '' && !filters[i].test(rows[row], filterValues[i], lowered, row)) return false;
      }
      return true;
    }
    function refilter() {
      view = all.filter(matches);
      render(true);
    }
    function keyOf(column, row) {
      var value = column.sort ? column.sort(rows[row]) : column.value(rows[row]);
      return value === null || value === undefined ? '' : value;
    }
    function resort() {
      var column = columns[sortColumn];
      var direction = sortDown ? -1 : 1;
      var keys = new Array(rows.length);
      all.forEach(function (row) { keys[row] = keyOf(column, row); });
      all = all.slice().sort(function (a, b) {
        var x = keys[a], y = keys[b];
        if (typeof x !== typeof y) { x = String(x); y = String(y); }
        return (x < y ? -1 : x > y ? 1 : a - b) * direction;
      });
      refilter();
    }

    function cell(column, row) {
      var value = column.value(row);
      var td = el('td', 'col-' + (column.kind || 'text'));
      if (column.kind === 'share') {
        var bar = el('span', 'share-bar');
        var fill = el('span', 'share-fill ' + (column.fillClass ? column.fillClass(row) : ''));
        fill.style.width = Math.round(Math.max(0, Math.min(1, value || 0)) * 100) + '%';
        bar.appendChild(fill);
        td.appendChild(bar);
        td.appendChild(el('span', 'share-text', Math.round((value || 0) * 100) + '%'));
        return td;
      }
      var text = column.kind === 'number' ? number(value) : column.kind === 'bytes' ? bytes(value)
                 : value === null || value === undefined ? '' : String(value);
      td.textContent = text;
      if (column.kind !== 'number' && column.kind !== 'bytes') td.title = text;
      return td;
    }

    function spacer(height) {
      var tr = el('tr', 'spacer');
      var td = el('td');
      td.colSpan = columns.length;
      td.style.height = height + 'px';
      tr.appendChild(td);
      return tr;
    }

    var drawn = '';
    function render(force) {
      var top = scroller.scrollTop;
      var inView = Math.ceil((scroller.clientHeight || 600) / rowHeight);
      var first = Math.max(0, Math.floor(top / rowHeight) - overscan);
      var last = Math.min(view.length, first + inView + 2 * overscan);
      var key = first + ':' + last;
      if (!force && key === drawn) return;
      drawn = key;
      var fragment = document.createDocumentFragment();
      fragment.appendChild(spacer(first * rowHeight));
      for (var i = first; i < last; ++i) {
        var row = rows[view[i]];
        var tr = el('tr', 'row ' + (options.rowClass ? options.rowClass(row) : ''));
        columns.forEach(function (column) { tr.appendChild(cell(column, row)); });
        fragment.appendChild(tr);
      }
      fragment.appendChild(spacer((view.length - last) * rowHeight));
      body.textContent = '';
      body.appendChild(fragment);
      shown.textContent = 'showing ' + number(view.length) + ' of ' + number(rows.length);
      shown.setAttribute('data-shown', String(view.length));
    }
    var pending = false;
    scroller.addEventListener('scroll', function () {
      if (pending) return;
      pending = true;
      window.requestAnimationFrame(function () { pending = false; render(false); });
    });
    render(true);
    return wrap;
  }

  // A text filter on one column: rows whose value holds the text, any case.
  function textFilter(name, label, valueOf, placeholder) {
    return {
      name: name, label: label, kind: 'text', placeholder: placeholder,
      test: function (row, text, lowered, index) {
        var cache = lowered.get(name);
        if (!cache) { cache = []; lowered.set(name, cache); }
        var value = cache[index];
        if (value === undefined) {
          value = valueOf(row);
          value = cache[index] = value === null || value === undefined ? '' : String(value).toLowerCase();
        }
        return value.indexOf(text) !== -1;
      }
    };
  }

  function valuesOf(rows, valueOf) {
    var seen = new Set();
    rows.forEach(function (row) { seen.add(valueOf(row)); });
    return Array.from(seen);
  }

  function nameList(part, label, names) {
    if (!names || names.length === 0) return;
    var p = el('p', 'inputs');
    p.appendChild(el('span', 'inputs-label', label + ': '));
    names.forEach(function (name, i) {
      if (i > 0) p.appendChild(document.createTextNode(', '));
      p.appendChild(el('code', 'name', name));
    });
    part.appendChild(p);
  }

  // ---- The reports -----------------------------------------------------------

  var scanClasses = [
    {key: 'content', label: 'known by content'}, {key: 'name', label: 'known by name and size'},
    {key: 'unknown', label: 'unknown'}, {key: 'error', label: 'error'}
  ];

  function drawScan() {
    var rows = data.rows;
    var about = section('What was scanned');
    nameList(about, 'databases', data.databases);
    var status = function (row) { return field(row, 'status'); };
    var keyOf;
    if (data.images) {
      keyOf = function (row) {
        var image = field(row, 'image') || '';
        var partition = field(row, 'partition');
        return partition === null ? image : image + ' partition ' + partition;
      };
    } else {
      var groupOf = directoryGroups(rows.map(function (row) { return field(row, 'path'); }));
      keyOf = function (row) { return groupOf(field(row, 'path')); };
    }
    var groups = groupRows(rows, keyOf, status, function (row) { return field(row, 'size'); }, 20,
                           data.images ? 'other partitions' : 'other directories');
    var charts = section(data.images ? 'By partition' : 'By directory');
    charts.appendChild(stackedBars('Files', groups.map(function (g) { return {label: g.label, values: g.files}; }),
                                   scanClasses, number));
    charts.appendChild(stackedBars('Bytes', groups.map(function (g) { return {label: g.label, values: g.bytes}; }),
                                   scanClasses, bytes));
    var columns = [
      {name: 'status', label: 'status', value: status},
      {name: 'package', label: 'package', value: function (row) { return field(row, 'package'); }},
      {name: 'tag', label: 'tag', kind: 'number', value: function (row) { return field(row, 'tag'); }},
      {name: 'path', label: 'path', value: function (row) { return field(row, 'path'); }},
      {name: 'size', label: 'size', kind: 'bytes', value: function (row) { return field(row, 'size'); }},
      {name: 'error', label: 'error', value: function (row) { return field(row, 'error'); }}
    ];
    if (data.images) {
      columns.splice(4, 0, {name: 'deleted', label: 'deleted', value: function (row) {
        return field(row, 'deleted') ? 'deleted' : '';
      }});
    }
    var files = section('Files');
    files.appendChild(Table('rows', columns, rows, {
      rowClass: function (row) { return 'st-' + status(row); },
      filters: [
        {name: 'status', label: 'status', kind: 'select', options: valuesOf(rows, status),
         test: function (row, value) { return status(row) === value; }},
        textFilter('package', 'package', function (row) { return field(row, 'package'); }),
        textFilter('path', 'path', function (row) { return field(row, 'path'); }, 'part of the path')
      ]
    }));
  }

  var inventoryClasses = [
    {key: 'present', label: 'present'}, {key: 'partly-present', label: 'partly present'},
    {key: 'absent', label: 'absent'}, {key: 'not-assessable', label: 'not assessable'}
  ];

  // A package's class: the rows' own status where they give one, else from
  // its counts: no records to look for, none found, enough, or some.
  function inventoryClass(row) {
    var status = field(row, 'status');
    if (status !== null && status !== undefined) return String(status);
    if (!field(row, 'records')) return 'not-assessable';
    if (field(row, 'present')) return 'present';
    return field(row, 'found') > 0 ? 'partly-present' : 'absent';
  }

  function drawInventory() {
    var rows = data.rows;
    var about = section('What was looked for');
    nameList(about, 'databases', data.databases);
    if (data.min_share !== undefined) {
      about.appendChild(el('p', null, 'A package is present when at least ' + Math.round(data.min_share * 100) +
                                      '% of its records are found in the tree.'));
    }
    var counts = {};
    rows.forEach(function (row) { var c = inventoryClass(row); counts[c] = (counts[c] || 0) + 1; });
    var classes = inventoryClasses.slice();
    Object.keys(counts).forEach(function (key) {
      if (!classes.some(function (c) { return c.key === key; })) classes.push({key: key, label: key});
    });
    var summary = section('Packages');
    var list = el('dl', 'class-counts');
    classes.forEach(function (c) {
      var item = el('div', 'count count-' + c.key);
      item.appendChild(el('dt', null, c.label));
      var dd = el('dd', null, String(counts[c.key] || 0));
      dd.setAttribute('data-class-count', c.key);
      item.appendChild(dd);
      list.appendChild(item);
    });
    summary.appendChild(list);
    summary.appendChild(stackedBars('Packages by class', [{label: 'packages', values: counts}], classes, number));
    var columns = [
      {name: 'class', label: 'class', value: inventoryClass},
      {name: 'package', label: 'package', value: function (row) { return field(row, 'package'); }},
      {name: 'share', label: 'share', kind: 'share', value: function (row) { return field(row, 'share'); },
       fillClass: function (row) { return 'fill-' + inventoryClass(row); }},
      {name: 'found', label: 'found', kind: 'number', value: function (row) { return field(row, 'found'); }},
      {name: 'records', label: 'records', kind: 'number', value: function (row) { return field(row, 'records'); }}
    ];
    summary.appendChild(Table('rows', columns, rows, {
      rowClass: function (row) { return 'st-' + inventoryClass(row); },
      filters: [
        {name: 'status', label: 'class', kind: 'select', options: classes.filter(function (c) {
          return counts[c.key];
        }).map(function (c) { return c.key; }), test: function (row, value) { return inventoryClass(row) === value; }},
        textFilter('package', 'package', function (row) { return field(row, 'package'); })
      ]
    }));
  }

  var auditClasses = [
    {key: 'modified', label: 'modified'}, {key: 'moved', label: 'moved'}, {key: 'new', label: 'new'},
    {key: 'missing', label: 'missing'}, {key: 'no-hash', label: 'no hash'}, {key: 'error', label: 'error'},
    {key: 'matched', label: 'matched'}
  ];

  function drawAudit() {
    var rows = data.rows;
    var status = function (row) { return field(row, 'status'); };
    var pathOf = function (row) { return field(row, 'path') !== null ? field(row, 'path') : field(row, 'listed_path'); };
    var order = {};
    auditClasses.forEach(function (c, i) { order[c.key] = i; });
    var about = section('What was compared');
    nameList(about, 'listing', [data.listing]);
    var counts = {};
    rows.forEach(function (row) { counts[status(row)] = (counts[status(row)] || 0) + 1; });
    about.appendChild(stackedBars('Files by class', auditClasses.filter(function (c) { return counts[c.key]; })
      .map(function (c) { return {label: c.label, values: (function () { var v = {}; v[c.key] = counts[c.key]; return v; })()}; }),
      auditClasses, number));

    var changed = rows.filter(function (row) { return status(row) !== 'matched'; });
    changed = changed.map(function (row, i) { return [row, i]; }).sort(function (a, b) {
      return (order[status(a[0])] - order[status(b[0])]) || a[1] - b[1];
    }).map(function (pair) { return pair[0]; });
    var columns = [
      {name: 'status', label: 'status', value: status, sort: function (row) { return order[status(row)]; }},
      {name: 'path', label: 'path', value: function (row) { return field(row, 'path'); }},
      {name: 'listed_path', label: 'listed as', value: function (row) { return field(row, 'listed_path'); }},
      {name: 'hash', label: 'hash', value: function (row) { return field(row, 'hash'); }},
      {name: 'listed_hash', label: 'listed hash', value: function (row) { return field(row, 'listed_hash'); }},
      {name: 'error', label: 'error', value: function (row) { return field(row, 'error'); }}
    ];
    var rowClass = function (row) { return 'st-' + status(row); };
    var changes = section('Changes');
    if (changed.length === 0) changes.appendChild(el('p', 'none', 'Nothing changed: every file listed matched.'));
    else {
      changes.appendChild(Table('rows', columns, changed, {
        rowClass: rowClass,
        filters: [
          {name: 'status', label: 'class', kind: 'select', options: auditClasses.filter(function (c) {
            return c.key !== 'matched' && counts[c.key];
          }).map(function (c) { return c.key; }), test: function (row, value) { return status(row) === value; }},
          textFilter('path', 'path', pathOf, 'part of the path')
        ]
      }));
    }

    // Each directory's counts, those with the most changes first.
    var byDirectory = new Map();
    rows.forEach(function (row) {
      var directory = directoryOf(pathOf(row));
      var entry = byDirectory.get(directory);
      if (!entry) { entry = {directory: directory, changed: 0}; byDirectory.set(directory, entry); }
      entry[status(row)] = (entry[status(row)] || 0) + 1;
      if (status(row) !== 'matched') ++entry.changed;
    });
    var directories = Array.from(byDirectory.values()).sort(function (a, b) {
      return b.changed - a.changed || (a.directory < b.directory ? -1 : a.directory > b.directory ? 1 : 0);
    });
    var directoryColumns = [{name: 'directory', label: 'directory', value: function (d) { return d.directory; }},
                            {name: 'changed', label: 'changed', kind: 'number', value: function (d) { return d.changed; }}];
    auditClasses.forEach(function (c) {
      if (counts[c.key]) {
        directoryColumns.push({name: c.key, label: c.label, kind: 'number', value: function (d) { return d[c.key] || 0; }});
      }
    });
    section('By directory').appendChild(Table('directories', directoryColumns, directories, {
      rowClass: function (d) { return d.changed ? 'has-changes' : 'st-matched'; },
      filters: [textFilter('directory', 'directory', function (d) { return d.directory; })]
    }));

    var matched = rows.filter(function (row) { return status(row) === 'matched'; });
    if (matched.length > 0) {
      var folded = el('details', 'matched');
      folded.id = 'matched';
      folded.appendChild(el('summary', null, number(matched.length) + ' matched files'));
      folded.addEventListener('toggle', function () {
        if (folded.open && !folded.querySelector('.table-wrap')) {
          folded.appendChild(Table('matched-rows', columns.slice(0, 4), matched, {
            rowClass: rowClass, filters: [textFilter('path', 'path', pathOf, 'part of the path')]
          }));
        }
      });
      section('Matched').appendChild(folded);
    }
  }

  var diffClasses = [
    {key: 'added', label: 'records added'}, {key: 'removed', label: 'records removed'},
    {key: 'moved_in', label: 'moved in'}, {key: 'moved_out', label: 'moved out'},
    {key: 'tags_changed', label: 'tags changed'}
  ];

  function drawDiff() {
    var rows = data.rows;
    var about = section('What was compared');
    nameList(about, 'old', [data.old]);
    nameList(about, 'new', [data['new']]);
    var total = function (row) {
      var sum = 0;
      diffClasses.forEach(function (c) { sum += field(row, c.key) || 0; });
      return sum;
    };
    var touched = rows.filter(function (row) { return total(row) > 0; }).sort(function (a, b) {
      return total(b) - total(a);
    });
    var chart = section('Records changed by package');
    if (touched.length === 0) chart.appendChild(el('p', 'none', 'No record changed.'));
    else {
      var shown = touched.slice(0, 30).map(function (row) {
        var values = {};
        diffClasses.forEach(function (c) { values[c.key] = field(row, c.key) || 0; });
        return {label: field(row, 'package'), values: values};
      });
      chart.appendChild(stackedBars(touched.length > 30 ? 'The 30 packages with the most changes' : 'Packages',
                                    shown, diffClasses, number));
    }
    var columns = [
      {name: 'package', label: 'package', value: function (row) { return field(row, 'package'); }},
      {name: 'side', label: 'package is', value: function (row) {
        var side = field(row, 'side');
        return side === 'both' ? 'in both' : side === 'added' ? 'added' : 'removed';
      }},
      {name: 'changes', label: 'changes', kind: 'number', value: total}
    ];
    diffClasses.forEach(function (c) {
      columns.push({name: c.key, label: c.label, kind: 'number', value: function (row) { return field(row, c.key); }});
    });
    section('Packages').appendChild(Table('rows', columns, rows, {
      rowClass: function (row) { return 'side-' + field(row, 'side'); },
      filters: [
        {name: 'side', label: 'package', kind: 'select', options: valuesOf(rows, function (row) { return field(row, 'side'); }),
         test: function (row, value) { return field(row, 'side') === value; }},
        textFilter('package', 'name', function (row) { return field(row, 'package'); })
      ]
    }));
  }

  var draw = {scan: drawScan, inventory: drawInventory, audit: drawAudit, diff: drawDiff}[data.kind];
  if (draw) draw();
  var foot = el('footer', null, 'Written by ' + (data.tool || 'quillon') + '.');
  document.body.appendChild(foot);
  document.body.setAttribute('data-ready', 'true');
})();
