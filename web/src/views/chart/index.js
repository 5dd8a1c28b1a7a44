// The chart module: the chart and multi-chart panel kinds of the desktop
// view, the window globals other modules read, and the desk it works in.
import './chart.css';
import { registerPanel } from '../desk/panels.js';
import {
  deskChartPanel, multiChartPanel, attachDesk, activeChartCell, activeIsGridCell, gridSetTf, gridSetMarket, gridStep, gridTypeToSearch, pickChartMarket, setChartLink,
  chartTabTitle, chartTabTip, chartTabView, showOnChart, marketLink, chartButton, deviceMultiChart, layoutSwitch, newMultiChartState, multiChartGrid,
} from './panels.js';
import { setDeskHooks } from '../desk/index.js';
import { cellFor, dropCell, liveCells, cellById, env, markStale } from './cell.js';
import { effect } from '@preact/signals-core';
import { tr, lang, toSite } from '../../core/i18n.js';
import { store as S } from '../../core/store.js';
import { publish as publishMa, workspaceChanged } from './ma.js';
import { createTheme } from './theme.js';

registerPanel('chart', (host, ctx) => deskChartPanel(host, ctx));
registerPanel('multichart', (host, ctx) => multiChartPanel(host, ctx));

export function installCharts(desk, win = window) {
  env.win = win;
  env.settings = () => S.settings.value;
  env.updateSettings = (patch) => S.updateSettings(patch);
  env.bumpTrade = () => S.bump('trade');
  env.comma = () => {
    try {
      return new Intl.NumberFormat(toSite(lang.value)).format(1.5).includes(',');
    } catch {
      return false;
    }
  };
  attachDesk(desk);
  env.device = () => S.device.value;
  env.go = (screen) => S.go(screen);
  setDeskHooks({ typeToSearch: gridTypeToSearch, chartTitle: chartTabTitle, chartTip: chartTabTip, chartTitleView: chartTabView });
  win.__vltProSimpleChart = true;
  win.__vltProLblText = (n) => tr('chart.lblGroup', '{0} {0#line|lines}', [n]);
  win.__vltProWorkspace = () => {
    try {
      return desk.store.store.value.active || '';
    } catch {
      return '';
    }
  };
  const chrome = createTheme({ win, settings: S.settings, updateSettings: S.updateSettings, cells: () => [...(win.__vltProCells || [])] });
  win.__vltProCharts = {
    cellFor, dropCell, liveCells, cellById, activeChartCell, activeIsGridCell, showOnChart, marketLink, chartButton, deviceMultiChart, layoutSwitch, newMultiChartState, multiChartGrid, gridSetTf, gridSetMarket, gridStep, gridTypeToSearch, pickChartMarket, setChartLink,
    setTheme: chrome.setTheme, setCandles: chrome.setCandles, setLanguage: chrome.setLanguage, applyChartTheme: chrome.applyChartTheme,
  };
  if (!(win.__vltProCells instanceof Set)) win.__vltProCells = new Set();
  publishMa(win);
  effect(() => markStale(!S.online.value || S.streamDown.value));
  // Averages remembered per workspace follow a switch of workspace.
  let wsSeen = win.__vltProWorkspace();
  try {
    desk.store.store.subscribe((v) => {
      const id = (v && v.active) || '';
      if (id === wsSeen) return;
      wsSeen = id;
      workspaceChanged();
    });
  } catch {
    /* no workspaces on this page */
  }
}
