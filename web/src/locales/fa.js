// Terminal texts: fa.
export default {
  "main.somethingWentWrong": "مشکلی پیش آمد",
  "main.theScreenCouldNot": "صفحه نمایش داده نشد. حساب و سفارش‌های شما در امان است.",
  "main.reload": "بارگذاری دوباره",
  "main.connectingToMarkets": "در حال اتصال به بازارها… ",
  "layout.positionsOrders": "پوزیشن‌ها / سفارش‌ها",
  "layout.orderTicket": "برگه سفارش",
  "layout.chart": "نمودار",
  "app.trader": "معامله‌گر",
  "app.charts": "نمودارها",
  "app.scalp": "اسکالپ",
  "app.planAndReview": "برنامه‌ریزی و بازبینی",
  "app.quoteBoard": "تابلوی قیمت"
};
