// Terminal texts: zh.
export default {
  "main.somethingWentWrong": "出了点问题",
  "main.theScreenCouldNot": "界面无法绘制。您的账户和订单是安全的。",
  "main.reload": "重新加载",
  "main.connectingToMarkets": "正在连接市场… ",
  "layout.positionsOrders": "持仓 / 委托",
  "layout.orderTicket": "下单面板",
  "layout.chart": "图表",
  "app.trader": "交易",
  "app.charts": "图表",
  "app.scalp": "剥头皮",
  "app.planAndReview": "计划与复盘",
  "app.quoteBoard": "报价板"
};
