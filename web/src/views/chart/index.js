// The chart module: the chart and multi-chart panel kinds of the desktop
// view, the window globals other modules read, and the desk it works in.
import './chart.css';
import { registerPanel } from '../desk/panels.js';
import { deskChartPanel, multiChartPanel, attachDesk, activeChartCell, gridSetTf, gridSetMarket, gridStep, pickChartMarket, setChartLink } from './panels.js';
import { cellFor, dropCell, liveCells, cellById, env } from './cell.js';
import { tr } from '../../core/i18n.js';
import { publish as publishMa } from './ma.js';

registerPanel('chart', (host, ctx) => deskChartPanel(host, ctx));
registerPanel('multichart', (host, ctx) => multiChartPanel(host, ctx));

export function installCharts(desk, win = window) {
  env.win = win;
  attachDesk(desk);
  win.__vltProSimpleChart = true;
  win.__vltProLblText = (n) => tr('chart.lblGroup', '{0} {0#line|lines}', [n]);
  win.__vltProWorkspace = () => {
    try {
      return desk.store.store.value.active || '';
    } catch {
      return '';
    }
  };
  win.__vltProCharts = { cellFor, dropCell, liveCells, cellById, activeChartCell, gridSetTf, gridSetMarket, gridStep, pickChartMarket, setChartLink };
  if (!(win.__vltProCells instanceof Set)) win.__vltProCells = new Set();
  publishMa(win);
}
